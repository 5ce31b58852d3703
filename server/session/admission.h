// The text handshake on the server's own port: answers reachability probes and admits new
// clients, each to a session with a port of its own. Holds no state between datagrams.
#pragma once

#include "session/session_context.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrola {

enum class HANDSHAKE_KIND {
    ignored,       // unknown or too short: no reply, no log line
    ping,          // "PING" and its zero
    hello,         // "HELLO" and the right version, or too short to carry one
    wrong_version, // "HELLO" with another version
};

// What one handshake datagram asks for; looks at the bytes only.
[[nodiscard]] HANDSHAKE_KIND classify_handshake(std::span<const std::uint8_t> datagram);

// Receives and answers at most one datagram waiting on `main_socket`.
void serve_handshake(session_context& session);

} // namespace zembrola
