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

struct SessionContext;

// "Wait", "Netsync" or "Playing", as shown to people.
const char* game_status_word(GameStatus status);

inline constexpr int default_max_players = 8;
inline constexpr std::size_t input_map_size = 8;

struct Game {
    std::vector<User*> players; // join order; index 0 is always the owner
    std::uint32_t id = 0;
    GameStatus status = GameStatus::wait;
    std::string name; // at most 127 bytes
    int max_players = default_max_players;
    int frame = 0;
    OffenceRecords banned; // the room's own ban list
    // Entry j = 0: slot j carries the input of the player at index j; v in 1..8: of
    // player number v.
    std::array<std::uint32_t, input_map_size> input_map{};
    bool closed = false;  // unlisted; destroyed when the pass ends
    bool touched = false; // in the pass's list of games to step

    int player_count() const { return static_cast<int>(players.size()); }
    // The first player; a listed game is never empty, as the creator joins at once and
    // the last player to leave closes it.
    User* owner() const { return players.empty() ? nullptr : players.front(); }
};

using GameList = std::vector<std::unique_ptr<Game>>;

[[nodiscard]] Game* find_game_by_id(const GameList& games, std::uint32_t id);

void send_to_game(const Game& game, const Message& message);
void send_notice_to_game(const Game& game, std::string_view text);
void broadcast_game_status(SessionContext& session, const Game& game);

// What the login sends about every game: its SERVER_STATUS entries and GAME_STATUS messages.
[[nodiscard]] std::vector<StatusGameEntry> status_entries(const GameList& games);

// Adds a new game, still without players, and returns it; the creator's join must follow
// at once and makes it the owner.
Game& create_game(SessionContext& session, std::string name);
// True when `game` is full or bans the user's address; the user alone is then told so, and
// nothing else changes.
[[nodiscard]] bool join_refused(User& user, const Game& game);
// Joins `user` to `game`, or refuses it (full or banned) with a notice to the user alone.
// The first to join a game owns it.
void join_game(SessionContext& session, User& user, Game& game);
// Takes the user out of its game, if any: drop from play, QUIT_GAME to the game, hand-over
// or close. The game may be closed when this returns; do not use it afterwards.
void leave_game(SessionContext& session, User& user, tick_ms now);
// A kick by the owner: an offence in the room's list, then the target leaves.
void kick_from_game(SessionContext& session, Game& game, User& target, tick_ms now);
// Closed games wait here until the pass ends, so that a pointer held up the stack stays valid.
void destroy_closed_games(SessionContext& session);

} // namespace zembrola
