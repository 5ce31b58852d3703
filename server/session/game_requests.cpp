#include "session/game_requests.h"

#include "core/format_text.h"
#include "session/catalogue.h"
#include "session/flood.h"
#include "session/service.h"

#include <zembrola/texts.h>

namespace {

// True when the user was thrown out for creating or joining too fast. A limit of 0 is no
// exemption: every create and join then counts as flooding.
bool thrown_out_for_join_flood(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, tick_ms now) {
    const int count = count_in_window(user.join_window_at, user.join_count,
                                      server.settings.join_flood_msg_time, now);
    if (count < server.settings.join_flood_msg_nb) return false;
    eject_for_offence(server, user, TXT_JOIN_FLOOD_QUIT,
                      format_text(TXT_JOIN_FLOOD_LOG, user.name.c_str()), now);
    return true;
}

void quit_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, tick_ms now) {
    log_message(server.log, TXT_QUIT_GAME_LOG, user.name.c_str());
    leave_game(server, user, now);
}

// A user is in one game at most: a new create or join first leaves the earlier game.
void leave_earlier_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, tick_ms now) {
    if (user.game != nullptr) quit_game(server, user, now);
}

} // namespace

void handle_create_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                        tick_ms now) {
    if (thrown_out_for_join_flood(server, user, now)) return;
    std::string name = read_create_game(message);
    leave_earlier_game(server, user, now);
    ZEMBROLA_GAME& game = create_game(server, user, std::move(name));
    send_to_all(server.users, make_create_game(user.name, game.name, user.emulator, game.id));
    join_game(server, user, game);
    log_message(server.log, TXT_GAME_CREATED_LOG, user.name.c_str(), static_cast<int>(game.id),
                game.name.c_str());
}

void handle_join_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now) {
    const std::uint32_t game_id = read_join_game(message);
    if (find_game_by_id(server.games, game_id) == nullptr) return;
    if (thrown_out_for_join_flood(server, user, now)) return;
    leave_earlier_game(server, user, now);
    // Leaving may have closed the very game asked for; look it up again.
    if (ZEMBROLA_GAME* game = find_game_by_id(server.games, game_id))
        join_game(server, user, *game);
}

void handle_quit_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE&,
                      tick_ms now) {
    quit_game(server, user, now);
}

void handle_kick_user(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now) {
    ZEMBROLA_USER* target = find_user_by_id(server.users, read_kick_user(message));
    if (target == nullptr) return;
    ZEMBROLA_GAME* game = listed_game_of(server.games, *target);
    if (game == nullptr) return;
    if (game->owner != &user) {
        log_message(server.log, TXT_KICK_REFUSED_LOG);
        return;
    }
    kick_from_game(server, *game, *target, now);
}
