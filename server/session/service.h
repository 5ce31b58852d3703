// The per-pass service of client sessions: each reads at most one message and dispatches
// it, or runs the time-out of its status. Handlers for chat, games and play register in
// the dispatch table in service.cpp with this signature.
#pragma once

#include "session/session_context.h"

namespace zembrola {

using MESSAGE_HANDLER = void (*)(session_context& session, ZEMBROLA_USER& user,
                                 ZEMBROLA_MESSAGE& message, tick_ms now);

// Services every session in list order and destroys each one that ended right after its
// step, so the session that moves into its place is serviced in the same pass.
void service_users(session_context& session);

// One step of one session; true when the session has ended.
[[nodiscard]] bool service_user(session_context& session, ZEMBROLA_USER& user, tick_ms now);

// The first half of throwing a user out: tells every session that `user` left, with `text`
// as the reason (only when `user` had logged in: the others never heard of a session still
// logging in), and takes the user out of its game. The caller then logs, records any
// offence and marks the session ended, in that order.
void announce_departure(session_context& session, ZEMBROLA_USER& user, std::string_view text,
                        tick_ms now);

// An Idle user without KEEP_ALIVE for this long is timed out.
inline constexpr tick_ms idle_timeout_ms = 120000;

// Ends a silent session: the log line, USER_QUIT "Ping 超时!" to everyone, out of its game.
void time_out_silent_user(session_context& session, ZEMBROLA_USER& user, tick_ms now);

// Throws a misbehaving user out in the fixed order: USER_QUIT with `quit_text` to everyone,
// out of its game, the log line, an offence against its address, the end of the session.
void eject_for_offence(session_context& session, ZEMBROLA_USER& user, std::string_view quit_text,
                       const std::string& log_line, tick_ms now);

} // namespace zembrola
