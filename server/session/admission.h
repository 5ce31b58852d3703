// The text handshake on the server's own port: answers reachability probes and admits new
// clients, each to a session with a port of its own. Holds no state between datagrams.
#pragma once

#include "base/budgets.h"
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

// Sessions still logging in are not counted against MaxUsers and cost a socket each, and
// a HELLO proves nothing about its sender. These caps keep a flood of them from filling
// the handle table, so logged-in users and the status page always find room: far above
// what the logins of one crowd behind one address, or of everyone at once, hold in flight
// (an honest login takes a few round trips; a stalled one ends after ten seconds).
inline constexpr int max_connecting_per_address = budget::connecting_per_address;
inline constexpr int max_connecting = budget::connecting;

// With SessionPorts set, a new session's socket takes the first free port of the range
// after the one taken last, wrapping round. Ports held by our own sessions are skipped
// without a try; at most this many ports held by something else are tried in one
// admission, so a range taken over by another program costs a bounded time per HELLO.
inline constexpr int max_foreign_port_tries = 64;

// Opens `socket` on a free port of `range`, moving `next_port` past it; 0 on success,
// 1 when none was found (the socket is then unusable, as after a failed open).
[[nodiscard]] int open_in_port_range(ZEMBROLA_SOCKET_UDP& socket, const USER_LIST& users,
                                     SESSION_PORT_RANGE range, std::int32_t& next_port);

// Takes a session out of the counts of logins in flight, once it has logged in or ended;
// a session never counted is left alone.
void end_connecting(session_context& session, ZEMBROLA_USER& user);

// Receives and answers at most one datagram waiting on `main_socket`.
void serve_handshake(session_context& session);

} // namespace zembrola
