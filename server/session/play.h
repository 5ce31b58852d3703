// Starting games and the players' side of play: readiness, input, drops and the time-outs
// of a Playing user. The frame-by-frame exchange itself is in frame_step.h.
#pragma once

#include "session/session_context.h"

namespace zembrola {

// Leaves play: DROP_GAME to the game when the user was Playing in one; the user is Idle
// afterwards in every case.
void drop_from_play(User& user, tick_ms now);

// A start by the owner's command or any player's START_GAME; the names of started games are
// kept only while the server announces itself. Refused (with a notice to the
// owner) only for a Playing game whose owner runs a "MAME32k" emulator.
void start_game(SessionContext& session, Game& game, tick_ms now);

// The most bytes of started game names kept for the next announcement; while the master
// list cannot be reached, the oldest names give way to the newest.
inline constexpr std::size_t max_started_games_bytes = 4096;

// Appends the name and a '|' to the names the next announcement reports, first dropping
// the oldest names as far as needed to stay within max_started_games_bytes.
void record_started_game(ByteQueue& started_games, std::string_view game_name);

// Resends and drops for a Playing user that sent nothing in this pass.
void run_play_timeouts(SessionContext& session, User& user, tick_ms now);

// When run_play_timeouts next has something to do for this Playing user.
[[nodiscard]] tick_ms next_play_deadline(const User& user, tick_ms now);

// Steps the games listed by touch_game this pass, sweeping again while any of them
// advanced. A game left with input beyond its steps is listed for the next pass.
void service_games(SessionContext& session);

void handle_start_game(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_ready_to_play(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_game_data(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_game_cache(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_drop_game(SessionContext& session, User& user, Message& message, tick_ms now);

} // namespace zembrola
