#include "session/game_requests.h"

#include "base/format_text.h"
#include "session/catalogue.h"
#include "session/flood.h"
#include "session/service.h"

#include <zembrola/texts.h>

namespace zembrola {

namespace {

// True when the user was thrown out for creating or joining too fast. A limit of 0 is no
// exemption: every create and join then counts as flooding.
bool thrown_out_for_join_flood(SessionContext& session, User& user, tick_ms now) {
    const int count = count_in_window(user.flood.join, session.settings.join_flood_msg_time, now);
    if (count < session.settings.join_flood_msg_nb) return false;
    eject_for_offence(session, user, OffenceKind::flood, TXT_JOIN_FLOOD_QUIT,
                      format_text(TXT_JOIN_FLOOD_LOG, user.name.c_str()), now);
    return true;
}

void quit_game(SessionContext& session, User& user, tick_ms now) {
    log_message(user.log, TXT_QUIT_GAME_LOG, user.name.c_str());
    leave_game(session, user, now);
}

// A user is in one game at most: a new create or join first leaves the earlier game.
void leave_earlier_game(SessionContext& session, User& user, tick_ms now) {
    if (user.game != nullptr) quit_game(session, user, now);
}

} // namespace

void handle_create_game(SessionContext& session, User& user, Message& message, tick_ms now) {
    if (thrown_out_for_join_flood(session, user, now)) return;
    std::string name = read_create_game(message);
    leave_earlier_game(session, user, now);
    Game& game = create_game(session, std::move(name));
    send_to_all(session, make_create_game(user.name, game.name, user.emulator, game.id));
    join_game(session, user, game);
    log_message(user.log, TXT_GAME_CREATED_LOG, user.name.c_str(), static_cast<int>(game.id),
                game.name.c_str());
}

void handle_join_game(SessionContext& session, User& user, Message& message, tick_ms now) {
    const std::uint32_t game_id = read_join_game(message);
    Game* wanted = find_game_by_id(session.games, game_id);
    if (wanted == nullptr) return;
    if (thrown_out_for_join_flood(session, user, now)) return;
    // A retry or a double click: the user is already where it asked to be.
    if (wanted == user.game) return;
    // A refused join keeps the user where it was.
    if (join_refused(user, *wanted)) return;
    leave_earlier_game(session, user, now);
    // Leaving may have closed the very game asked for; look it up again.
    if (Game* game = find_game_by_id(session.games, game_id)) join_game(session, user, *game);
}

void handle_quit_game(SessionContext& session, User& user, Message&, tick_ms now) {
    quit_game(session, user, now);
}

void handle_kick_user(SessionContext& session, User& user, Message& message, tick_ms now) {
    User* target = find_user_by_id(session.users, read_kick_user(message));
    if (target == nullptr) return;
    Game* game = target->game;
    if (game == nullptr) return;
    if (game->owner() != &user) {
        log_message(user.log, TXT_KICK_REFUSED_LOG);
        return;
    }
    kick_from_game(session, *game, *target, now);
}

} // namespace zembrola
