/*
 * Keeps the list of games and the membership of each: creating, joining, leaving, kicking and
 * closing. Creating and joining are two calls that belong together, since a listed game needs an
 * owner. Leaving and kicking share one path, which ends play, tells the room, removes the player
 * and then either announces the new state or closes the game. A closed game moves to closed_games
 * and stays alive there until destroy_closed_games runs.
 */
#include "session/game.h"

#include "base/format_text.h"
#include "session/play.h"
#include "session/session_context.h"

#include <zembrola/texts.h>

#include <algorithm>

namespace zembrola {

const char* game_status_word(GameStatus status) {
    switch (status) {
    case GameStatus::wait:
        return TXT_GAME_STATUS_WAIT;
    case GameStatus::netsync:
        return TXT_GAME_STATUS_NETSYNC;
    case GameStatus::playing:
        return TXT_GAME_STATUS_PLAYING;
    }
    // Reached only by a value outside the enum; callers then still get a printable string and not
    // a null pointer.
    return "";
}

Game* find_game_by_id(const GameList& games, std::uint32_t id) {
    for (const auto& game : games)
        if (game->id == id) return game.get();
    return nullptr;
}

void send_to_game(const Game& game, const Message& message) {
    // The message is framed once and the same frame goes to each player.
    const Frame frame{message};
    for (User* player : game.players) frame.send_to(*player->socket);
}

void send_notice_to_game(const Game& game, std::string_view text) {
    send_to_game(game, make_game_chat(TXT_NOTICE_NAME, text));
}

void broadcast_game_status(SessionContext& session, const Game& game) {
    send_to_all(session,
                make_game_status(game.id, game.status, game.player_count(), game.max_players));
}

// Reads through owner() unchecked, so it must not run between create_game and the creator's join,
// when the game has no players yet.
std::vector<StatusGameEntry> status_entries(const GameList& games) {
    std::vector<StatusGameEntry> entries;
    entries.reserve(games.size());
    for (const auto& game : games)
        entries.push_back(StatusGameEntry{game->name, game->id, game->owner()->emulator,
                                          game->owner()->name, game->player_count(),
                                          game->max_players, game->status});
    return entries;
}

Game& create_game(SessionContext& session, std::string name) {
    auto game = std::make_unique<Game>();
    game->name = std::move(name);
    game->id = session.next_game_id++;
    session.games.push_back(std::move(game));
    // The reference stays valid when the list grows, because the list holds pointers and the Game
    // itself does not move.
    return *session.games.back();
}

// With max_players 8, the ninth user is refused. A banned user who meets a full room is told that
// it is full, not that he is banned.
bool join_refused(User& user, const Game& game) {
    // A full room refuses before the ban list is even looked at.
    const bool full = game.player_count() >= game.max_players;
    const bool banned = !full && is_banned_from_game(game.banned, user.address_key());
    if (!full && !banned) return false;
    send_to_user(user, make_quit_game(user.name, user.id));
    send_to_user(user, make_game_chat(TXT_NOTICE_NAME, banned ? TXT_GAME_BANNED : TXT_GAME_FULL));
    return true;
}

// The user must have left any earlier game first, because user.game is simply overwritten and the
// old player list would keep its pointer.
void join_game(SessionContext& session, User& user, Game& game) {
    if (join_refused(user, game)) return;
    lag_reset(user.lag);
    user.game = &game;
    // Has to be read before the push below, after which the list is no longer empty.
    const bool is_owner = game.players.empty();
    if (!is_owner) {
        std::vector<PlayerEntry> already;
        for (const User* player : game.players)
            already.push_back(
                PlayerEntry{player->name, player->ping_ms, player->id, player->conn_type});
        // Sent before the user is added, so the list holds only the others; the join message that
        // follows goes to the newcomer as well.
        send_to_user(user, make_player_list(already));
    }
    game.players.push_back(&user);
    send_to_game(game, make_join_game(game.id, user.name, user.ping_ms, user.id, user.conn_type));
    broadcast_game_status(session, game);
    if (is_owner) return;
    log_message(user.log, TXT_GAME_JOINED_LOG, user.name.c_str(), static_cast<int>(game.id));
    // A different emulator only draws a notice to the room; the join stands.
    if (user.emulator != game.owner()->emulator)
        send_notice_to_game(
            game, format_text(TXT_EMULATOR_MISMATCH, user.name.c_str(), user.emulator.c_str()));
}

namespace {

// Unlists the game, resetting first the `game` of every user still pointing at it.
void close_game(SessionContext& session, Game& game) {
    send_to_all(session, make_game_closed(game.id));
    for (const auto& user : session.users)
        if (user->game == &game) user->game = nullptr;
    // The game must still be in the list, as the result is dereferenced without a check.
    const auto it = std::find_if(session.games.begin(), session.games.end(),
                                 [&game](const auto& listed) { return listed.get() == &game; });
    game.closed = true;
    // Ownership moves before the emptied entry is erased, so references to the game held by
    // callers such as leave_game remain usable.
    session.closed_games.push_back(std::move(*it));
    session.games.erase(it);
}

// False when the game closed because its last player left.
bool remove_from_game(SessionContext& session, User& user, Game& game) {
    const auto it = std::find(game.players.begin(), game.players.end(), &user);
    if (it == game.players.end()) return true;
    const auto position = static_cast<std::uint32_t>(it - game.players.begin());
    game.players.erase(it);
    // Only the entries naming the leaver move down; the others keep their player numbers.
    if (position < input_map_size)
        for (std::uint32_t& entry : game.input_map)
            if (entry == position + 1) --entry;
    // Only the departure of index 0 changes the owner. The erase above has already moved the next
    // player to the front, so owner() below names the successor.
    if (position != 0) return true;
    if (!game.players.empty()) {
        send_notice_to_game(game, format_text(TXT_NEW_OWNER, game.owner()->name.c_str()));
        return true;
    }
    close_game(session, game);
    return false;
}

} // namespace

void leave_game(SessionContext& session, User& user, tick_ms now) {
    Game* game = user.game;
    if (game == nullptr) return;
    drop_from_play(user, now);
    // Goes out before the removal, so the leaver receives it too.
    send_to_game(*game, make_quit_game(user.name, user.id));
    if (remove_from_game(session, user, *game)) broadcast_game_status(session, *game);
    user.game = nullptr;
}

void kick_from_game(SessionContext& session, Game& game, User& target, tick_ms now) {
    // Taken before the offence is recorded, so the ban counter rises only for the kick that turns
    // the address from not banned to banned, not for later ones.
    const bool banned_before = is_banned_from_game(game.banned, target.address_key());
    record_game_offence(game.banned, session.settings, target.address_key(), now);
    ++session.counters.offences[OffenceKind::game_kick];
    ++session.counters.kicks[KickKind::game_owner];
    if (!banned_before && is_banned_from_game(game.banned, target.address_key()))
        ++session.counters.bans[BanKind::game];
    // Comes last because it may close the game, for instance when an owner alone in the room kicks
    // himself.
    leave_game(session, target, now);
}

void destroy_closed_games(SessionContext& session) { session.closed_games.clear(); }

} // namespace zembrola
