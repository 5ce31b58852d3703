// The per-pass service of client sessions: each reads at most one message and dispatches
// it, or runs the time-out of its status. Handlers for chat, games and play register in
// the dispatch table in service.cpp with this signature.
#pragma once

#include "session/session_context.h"

namespace zembrola {

using MessageHandler = void (*)(SessionContext& session, User& user, Message& message, tick_ms now);

// Services, in list order, every session whose socket a wait found readable, whose
// messages are waiting already or whose time-out is due, and destroys each one that ended
// right after its step. The games those sessions are (or were) in are listed for
// service_games.
void service_users(SessionContext& session);

// Indexes a new session by its id and has the next pass service it.
void enrol_user(SessionContext& session, User& user, tick_ms now);
// Sets the session's next time-out from its state; an early time-out costs only a check,
// a late one would change what clients see, so every change of state that could bring it
// forward calls this (a no-op for a session that was never enrolled).
void reschedule_user(SessionContext& session, User& user, tick_ms now);
// Lists the game for the next run of service_games (each game once).
void list_game(SessionContext& session, Game& game);
// Lists the game (when there is one) and reschedules its players.
void touch_game(SessionContext& session, Game* game, tick_ms now);

// Ends a session still logging in outside the walk over the sessions (a login displaced by
// a HELLO): its record is destroyed at once and no list of the pass names it any more.
void end_session_now(SessionContext& session, User& user);

// One step of one session; true when the session has ended.
[[nodiscard]] bool service_user(SessionContext& session, User& user, tick_ms now);

// The first half of throwing a user out: tells every session that `user` left, with `text`
// as the reason (only when `user` had logged in: the others never heard of a session still
// logging in), and takes the user out of its game. The caller then logs, records any
// offence and marks the session ended, in that order.
void announce_departure(SessionContext& session, User& user, std::string_view text, tick_ms now);

// An Idle user without KEEP_ALIVE for this long is timed out.
inline constexpr tick_ms idle_timeout_ms = 120000;

// Ends a silent session: the log line, USER_QUIT "Ping 超时!" to everyone, out of its game.
void time_out_silent_user(SessionContext& session, User& user, tick_ms now);

// Throws a misbehaving user out in the fixed order: USER_QUIT with `quit_text` to everyone,
// out of its game, the log line, an offence against its address (only once it has logged
// in, see record_offence_of), the end of the session.
void eject_for_offence(SessionContext& session, User& user, OffenceKind kind,
                       std::string_view quit_text, const std::string& log_line, tick_ms now);

// Counts the session's misbehaviour against its address once it has logged in. Before that
// its HELLO may have come from a forged address, and whoever forged it may be driving the
// session blind: ending the session is all it earns, so nobody can get another's address
// banned by forging logins in its name.
void record_offence_of(SessionContext& session, const User& user, OffenceKind kind, tick_ms now);
// An offence against the address, counted by kind together with the ban it may bring;
// true when it placed a ban or made one longer.
bool record_address_offence(SessionContext& session, std::uint32_t ip, OffenceKind kind,
                            tick_ms now);

} // namespace zembrola
