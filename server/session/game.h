// A game (a room): a named group of players that one owner steers and that plays
// together. The server's `games` list owns every record; `players` only point at users,
// and a user's `game` points back at the one game it is in.
//
// A user's `game` is null or a listed game: only a join sets it, to a listed game, and
// leave_game and the close of a game reset it before the game leaves the list. Handlers
// therefore use `user.game` as it is, without looking it up in the list.
#pragma once

#include "base/clock.h"
#include "session/catalogue.h"
#include "session/offences.h"
#include "session/user.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zembrola {

struct session_context;

// "Wait", "Netsync" or "Playing", as shown to people.
const char* game_status_word(game_status status);

inline constexpr int default_max_players = 8;
inline constexpr std::size_t input_map_size = 8;

struct ZEMBROLA_GAME {
    std::vector<ZEMBROLA_USER*> players; // join order; index 0 is always the owner
    std::uint32_t id = 0;
    game_status status = game_status::wait;
    std::string name; // at most 127 bytes
    int max_players = default_max_players;
    int frame = 0;
    IP_RECORDS banned; // the room's own ban list
    // Entry j = 0: slot j carries the input of the player at index j; v in 1..8: of
    // player number v.
    std::array<std::uint32_t, input_map_size> input_map{};
    bool closed = false;  // unlisted; destroyed when the pass ends
    bool touched = false; // in the pass's list of games to step

    int player_count() const { return static_cast<int>(players.size()); }
    // The first player; a listed game is never empty, as the creator joins at once and
    // the last player to leave closes it.
    ZEMBROLA_USER* owner() const { return players.empty() ? nullptr : players.front(); }
};

using GAME_LIST = std::vector<std::unique_ptr<ZEMBROLA_GAME>>;

[[nodiscard]] ZEMBROLA_GAME* find_game_by_id(const GAME_LIST& games, std::uint32_t id);

void send_to_game(const ZEMBROLA_GAME& game, const ZEMBROLA_MESSAGE& message);
void send_notice_to_game(const ZEMBROLA_GAME& game, std::string_view text);
void broadcast_game_status(session_context& session, const ZEMBROLA_GAME& game);

// What the login sends about every game: its SERVER_STATUS entries and GAME_STATUS messages.
[[nodiscard]] std::vector<STATUS_GAME_ENTRY> status_entries(const GAME_LIST& games);

// Adds a new game, still without players, and returns it; the creator's join must follow
// at once and makes it the owner.
ZEMBROLA_GAME& create_game(session_context& session, std::string name);
// True when `game` is full or bans the user's address; the user alone is then told so, and
// nothing else changes.
[[nodiscard]] bool join_refused(ZEMBROLA_USER& user, const ZEMBROLA_GAME& game);
// Joins `user` to `game`, or refuses it (full or banned) with a notice to the user alone.
// The first to join a game owns it.
void join_game(session_context& session, ZEMBROLA_USER& user, ZEMBROLA_GAME& game);
// Takes the user out of its game, if any: drop from play, QUIT_GAME to the game, hand-over
// or close. The game may be closed when this returns; do not use it afterwards.
void leave_game(session_context& session, ZEMBROLA_USER& user, tick_ms now);
// A kick by the owner: an offence in the room's list, then the target leaves.
void kick_from_game(session_context& session, ZEMBROLA_GAME& game, ZEMBROLA_USER& target,
                    tick_ms now);
// Closed games wait here until the pass ends, so that a pointer held up the stack stays valid.
void destroy_closed_games(session_context& session);

} // namespace zembrola
