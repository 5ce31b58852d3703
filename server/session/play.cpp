#include "session/play.h"

#include "base/format_text.h"
#include "session/catalogue.h"
#include "session/chat.h"
#include "session/flood.h"
#include "session/frame_step.h"
#include "session/service.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace zembrola {

namespace {

constexpr tick_ms netsync_resend_interval_ms = 10000;
constexpr int netsync_timeout_limit = 24;
constexpr tick_ms play_resend_interval_ms = 2000;
constexpr int play_timeout_limit = 3;
// A ready player waits for the others silently. Once every started player has been ready or
// dropped by the resend ladder, the game plays; a player silent beyond the whole ladder and
// then the idle span waits for a member who may never get ready, and holds a place for
// nothing.
constexpr tick_ms ready_wait_timeout_ms =
    netsync_resend_interval_ms * netsync_timeout_limit + idle_timeout_ms;
// Resends carry this many messages beyond the player's frame delay.
constexpr int resend_margin = 4;
constexpr std::string_view no_restart_emulator = "MAME32k";

void start_player(User& player, int player_count, tick_ms now) {
    player.status = UserStatus::playing;
    player.play.play_timeouts = 0;
    player.play.frame_size = -1;
    player.play.ready = false;
    player.play.netsync_timeouts = 0;
    lag_reset(player.lag);
    player.play.netsync_resend_at = now;
    player.play.has_output = false;
    player.play.next_frame = (player.frame_delay + 1) * player.conn_type - 1;
    send_to_user(player,
                 make_start_game(player.frame_delay, player.play.player_number, player_count));
    player.play.sent_cache.clear();
    player.play.recv_cache.clear();
    player.play.output_queue.clear();
    // Input left over from an earlier game would shift every frame of this one.
    player.play.input_queue.clear();
}

void give_up_on(Game& game, User& user, const std::string& notice, tick_ms now) {
    send_notice_to_game(game, notice);
    drop_from_play(user, now);
}

} // namespace

void drop_from_play(User& user, tick_ms now) {
    if (user.status == UserStatus::playing && user.game != nullptr)
        send_to_game(*user.game, make_drop_game(user.name, user.play.player_number));
    user.status = UserStatus::idle;
    user.last_keepalive_at = now;
}

void record_started_game(ByteQueue& started_games, std::string_view game_name) {
    const std::size_t added = game_name.size() + 1;
    if (added > max_started_games_bytes) return;
    while (started_games.length() + added > max_started_games_bytes) {
        const auto* begin = started_games.data();
        const auto* end = begin + started_games.length();
        const auto* bar = std::find(begin, end, static_cast<std::uint8_t>('|'));
        started_games.consume_front(bar == end ? started_games.length()
                                               : static_cast<std::size_t>(bar - begin) + 1);
    }
    started_games.append(game_name.data(), static_cast<std::ptrdiff_t>(game_name.size()));
    started_games.append("|", 1);
}

void start_game(SessionContext& session, Game& game, tick_ms now) {
    User& owner = *game.owner();
    if (owner.emulator.starts_with(no_restart_emulator) && game.status == GameStatus::playing) {
        send_to_user(owner, make_game_chat(TXT_NOTICE_NAME, TXT_RESTART_REFUSED));
        return;
    }
    game.input_map.fill(0);
    game.status = GameStatus::netsync;
    game.frame = 1;
    int position = 1;
    for (User* player : game.players) {
        player->play.player_number = position++;
        start_player(*player, game.player_count(), now);
    }
    // Nothing reports the names while the server is not listed, so none are kept.
    if (session.settings.public_listing != 0) record_started_game(session.started_games, game.name);
    broadcast_game_status(session, game);
    log_message(owner.log, TXT_GAME_STARTED_LOG, owner.name.c_str());
}

void run_play_timeouts(SessionContext& session, User& user, tick_ms now) {
    Game* game = user.game;
    if (game == nullptr) {
        drop_from_play(user, now);
        return;
    }
    const int resend_count = user.frame_delay + resend_margin;
    if (game->status == GameStatus::netsync && !user.play.ready) {
        if (static_cast<tick_ms>(now - user.play.netsync_resend_at) <= netsync_resend_interval_ms)
            return;
        log_message(session.log, TXT_NETSYNC_TIMEOUT_LOG, user.name.c_str(),
                    user.play.netsync_timeouts);
        user.socket->resend_recent(resend_count);
        user.play.netsync_resend_at = now;
        if (++user.play.netsync_timeouts < netsync_timeout_limit) return;
        log_message(session.log, TXT_NETSYNC_GIVE_UP_LOG, user.name.c_str());
        give_up_on(*game, user,
                   format_text(TXT_NETSYNC_GIVE_UP, user.play.player_number, user.name.c_str()),
                   now);
    } else if (game->status != GameStatus::playing) {
        // Ready and waiting for the others, or in a game at rest: no resend is due.
        if (static_cast<tick_ms>(now - user.last_recv_at) > ready_wait_timeout_ms)
            time_out_silent_user(session, user, now);
    } else {
        if (static_cast<tick_ms>(now - user.last_recv_at) <= play_resend_interval_ms) return;
        log_message(session.log, TXT_PLAY_TIMEOUT_LOG, user.name.c_str(), user.play.play_timeouts);
        user.socket->resend_recent(resend_count);
        user.last_recv_at = now;
        if (++user.play.play_timeouts < play_timeout_limit) return;
        log_message(session.log, TXT_PLAY_GIVE_UP_LOG, user.name.c_str());
        give_up_on(*game, user,
                   format_text(TXT_PLAY_GIVE_UP, user.play.player_number, user.name.c_str()), now);
    }
}

tick_ms next_play_deadline(const User& user, tick_ms now) {
    const Game* game = user.game;
    if (game == nullptr) return now;
    if (game->status == GameStatus::netsync && !user.play.ready)
        return user.play.netsync_resend_at + netsync_resend_interval_ms + 1;
    if (game->status != GameStatus::playing) return user.last_recv_at + ready_wait_timeout_ms + 1;
    return user.last_recv_at + play_resend_interval_ms + 1;
}

void service_games(SessionContext& session) {
    const tick_ms now = session.clock.uptime_ms();
    session.games_pending = false;
    // Only games whose players did something this pass (or that still held input from the
    // last one) can move; the others would step to no effect. Ids grow with creation, so
    // this is the order of `games`.
    std::vector<SessionContext::GameInPass>& games = session.pass_games;
    games.clear();
    for (Game* game : session.touched_games) {
        game->touched = false;
        games.push_back({game, game->status, game->frame, 0});
    }
    session.touched_games.clear();
    std::sort(games.begin(), games.end(),
              [](const auto& a, const auto& b) { return a.game->id < b.game->id; });
    // Each sweep that advances consumes queued input, and each game has a budget of steps,
    // so the repetition ends soon. A game step never adds or closes games.
    for (bool progress = true; progress;) {
        progress = false;
        for (auto& entry : games) {
            if (entry.game->closed || entry.steps >= max_frame_steps_per_pass) continue;
            if (game_step(session, *entry.game, now)) {
                ++entry.steps;
                progress = true;
            }
        }
    }
    for (const auto& entry : games) {
        Game* game = entry.game;
        if (game->closed) continue;
        // A game that changed state moves its players' time-outs (Netsync to Playing starts
        // the play ladder).
        const bool moved = game->status != entry.status_before || game->frame != entry.frame_before;
        if (game->status != entry.status_before)
            for (User* player : game->players) reschedule_user(session, *player, now);
        if (entry.steps >= max_frame_steps_per_pass) {
            session.games_pending = true;
            list_game(session, *game);
        } else if (moved && game->status != GameStatus::wait) {
            // The frames before anyone's input is due pass one a pass, without a message to
            // prompt them; so does the first step after Netsync. The next pass, whenever it
            // comes, steps the game again.
            list_game(session, *game);
        }
    }
}

void handle_start_game(SessionContext& session, User& user, Message&, tick_ms now) {
    if (user.game == nullptr) return;
    start_game(session, *user.game, now);
    // Every start tells every user; it counts toward the game-chat limit as "/12345" does.
    count_game_chat_line(session, user, now);
}

void handle_ready_to_play(SessionContext&, User& user, Message&, tick_ms) {
    user.play.ready = true;
}

namespace {

// Only a player in play ever has its input consumed, and a start empties the queue. Input
// from anyone else (a waiting room, a late joiner, a dropped player) would only pile up
// without bound, so it is not kept.
void keep_input(SessionContext& session, User& user, const std::uint8_t* input, std::size_t length,
                tick_ms now) {
    if (user.status != UserStatus::playing) return;
    ByteQueue& queue = user.play.input_queue;
    // No honest client gets this far ahead. Dropping only the excess would shift every
    // later frame of this player; leaving play keeps the others in lock step.
    if (queue.length() + length > input_backlog_limit(user)) {
        log_message(session.log, TXT_INPUT_BACKLOG_LOG, user.name.c_str());
        drop_from_play(user, now);
        queue.clear();
        return;
    }
    queue.append(input, static_cast<std::ptrdiff_t>(length));
}

// A client sends input only once it has answered the start with READY_TO_PLAY. Input from a
// player started but not yet ready is still in flight from the previous start; keeping it
// would shift this start's frames and the receive cache the client has just emptied.
bool is_stale_input(const User& user) {
    return user.status == UserStatus::playing && !user.play.ready;
}

// The wait the lag statistics count is the one the metrics page shows, all players together.
void end_lag_wait(SessionContext& session, User& user, tick_ms now) {
    if (user.lag.lag_active)
        session.counters.frame_lag_ms.observe(static_cast<tick_ms>(now - user.lag.lag_wait_from));
    lag_end_wait(user.lag, user.conn_type, now);
}

} // namespace

void handle_game_data(SessionContext& session, User& user, Message& message, tick_ms now) {
    user.play.play_timeouts = 0;
    if (user.game == nullptr || is_stale_input(user)) return;
    end_lag_wait(session, user, now);
    const GameDataFields fields = read_game_data_fields(message);
    if (user.play.frame_size == -1) user.play.frame_size = fields.claimed_length / user.conn_type;
    const std::size_t kept = std::min(fields.input.size(), max_game_data_bytes(user.conn_type));
    keep_input(session, user, fields.input.data(), kept, now);
    user.play.recv_cache.add(std::span<const std::uint8_t>(fields.input).first(kept));
}

void handle_game_cache(SessionContext& session, User& user, Message& message, tick_ms now) {
    user.play.play_timeouts = 0;
    if (user.game == nullptr || is_stale_input(user)) return;
    end_lag_wait(session, user, now);
    const auto position = static_cast<std::size_t>(read_game_cache(message));
    // Positions the client cannot know of yet are ignored, not trusted.
    if (position >= user.play.recv_cache.size()) return;
    const std::span<const std::uint8_t> entry = user.play.recv_cache.at(position);
    keep_input(session, user, entry.data(), entry.size(), now);
}

void handle_drop_game(SessionContext&, User& user, Message&, tick_ms now) {
    if (user.game != nullptr) drop_from_play(user, now);
}

} // namespace zembrola
