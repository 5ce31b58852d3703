// The text handshake on the server's own port: answers reachability probes and admits new
// clients, each to a session with a port of its own. Holds no state between datagrams.
#pragma once

#include "base/budgets.h"
#include "session/session_context.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrola {

enum class HandshakeKind {
    ignored,       // unknown or too short: no reply, no log line
    ping,          // "PING" and its zero
    hello,         // "HELLO" and the right version, or too short to carry one
    wrong_version, // "HELLO" with another version
};

// What one handshake datagram asks for; looks at the bytes only.
[[nodiscard]] HandshakeKind classify_handshake(std::span<const std::uint8_t> datagram);

// Sessions still logging in are not counted against MaxUsers and cost a socket each, and
// a HELLO proves nothing about its sender. These caps keep a flood of them from filling
// the handle table, so logged-in users and the status page always find room: far above
// what the logins of one crowd behind one address, or of everyone at once, hold in flight
// (an honest login takes a few round trips; a stalled one ends after ten seconds).
//
// A HELLO may come from a forged address whose owner never hears the answer, so a session
// counts as confirmed only once its client has sent a message to the session port (from
// the HELLO's address; only the real owner learns the port). A HELLO that finds a cap full
// takes the place of the oldest unconfirmed session (of its own address for the cap per
// address, of anyone for the cap in all), and TOO is the answer only when every session it
// could displace is confirmed. Forged HELLOs then displace one another and never an honest
// login that has spoken; an honest login displaces forged ones; and a flood that fills the
// caps with confirmed sessions needs addresses of its own, whose logins stall out.
inline constexpr int max_connecting_per_address = budget::connecting_per_address;
inline constexpr int max_connecting = budget::connecting;

// With SessionPorts set, a new session's socket takes the first free port of the range
// after a place picked at random, wrapping round: someone who forged a HELLO cannot see
// the answer, and must not be able to guess the port and drive the session blind. Ports
// held by our own sessions are skipped without a try; at most this many ports held by
// something else are tried in one admission, so a range taken over by another program
// costs a bounded time per HELLO.
inline constexpr int max_foreign_port_tries = 64;

// A port of `range` picked from a source an outsider cannot predict.
[[nodiscard]] std::int32_t random_port_in(SessionPortRange range);

// Opens `socket` on the first free port of `range` from `start` on, wrapping round; 0 on
// success, 1 when none was found (the socket is then unusable, as after a failed open).
[[nodiscard]] int open_in_port_range(UdpSocket& socket, const UserList& users,
                                     SessionPortRange range, std::int32_t start);

// Takes a session out of the counts of logins in flight, once it has logged in or ended;
// a session never counted is left alone.
void end_connecting(SessionContext& session, User& user);
// The session's client has spoken on its session port: its login can no longer be
// displaced by a HELLO.
void confirm_connecting(SessionContext& session, User& user);

// Counts one completed login from `address` in its window (budget::login_window_s long)
// and returns the count in that window. Windows that are over are forgotten, and no more
// than budget::login_window_addresses are kept.
[[nodiscard]] int count_login(SessionContext& session, std::uint32_t address, tick_ms now);
// Completed logins one address may make in a window: as many as the server holds users, and
// never fewer than budget::logins_per_address.
[[nodiscard]] int logins_per_address_window(const Settings& settings);

// Receives and answers at most one datagram waiting on `main_socket`.
void serve_handshake(SessionContext& session);

} // namespace zembrola
