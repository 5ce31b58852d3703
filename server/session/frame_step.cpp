/*
 * Moves a game from netsync to playing, exchanges input while it plays, and returns it to wait
 * once nobody is playing. While playing, a step first checks that the input of due players is
 * there, then lays one block per slot side by side in a combined frame and appends that frame to
 * the output queue of the due players. Input is removed from the queues only after the whole frame
 * was built, so a step that has to wait can be repeated without loss. The boolean result tells the
 * caller whether another step is worthwhile.
 */
#include "session/frame_step.h"

#include "session/catalogue.h"
#include "session/frame_rate.h"
#include "session/play.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace zembrola {

// Works in frames first and turns them into bytes at the end. With frame_delay 5, conn_type 1 and
// 24-byte frames the lead is 7 frames, so 2 * 7 + 60 = 74 frames or 1776 bytes may wait. The
// ceiling of 600 frames takes over once the lead reaches 270.
std::size_t input_backlog_limit(const User& player) {
    constexpr std::int64_t max_backlog_frames = 10 * frames_per_second;
    const std::int64_t lead_frames =
        (static_cast<std::int64_t>(std::max(player.frame_delay, 0)) + 2) * player.conn_type;
    // The sum is done in 64 bits, so a large frame_delay cannot overflow before the ceiling cuts
    // it down.
    const std::int64_t frames = std::min(2 * lead_frames + frames_per_second, max_backlog_frames);
    // A frame_size of zero or less counts as 1, so the limit stays above zero; a size over
    // max_frame_bytes cannot raise it.
    const std::int64_t frame_bytes =
        std::clamp<std::int64_t>(player.play.frame_size, 1, max_frame_bytes);
    return static_cast<std::size_t>(frames * frame_bytes);
}

namespace {

bool is_playing(const User& user) { return user.status == UserStatus::playing; }

// The comparison is <= so that a player whose next_frame lies behind the game's frame still counts
// as due; one whose next_frame lies ahead is passed over until the game gets there.
bool is_due(const User& user, const Game& game) {
    return is_playing(user) && user.play.next_frame <= game.frame;
}

// Whose input slot j carries. A mapping to a player who no longer plays is undone here.
User& slot_source(Game& game, std::size_t slot) {
    // The slot must be a valid player index, because the fallback reads players[slot]. An entry of
    // 3 in slot 0 makes slot 0 carry the input of players[2]. An entry above the player count is
    // ignored but left in the map, and slots from 8 on have no mapping.
    if (slot < input_map_size) {
        std::uint32_t& entry = game.input_map[slot];
        if (entry >= 1 && entry <= game.players.size()) {
            User& mapped = *game.players[entry - 1];
            if (is_playing(mapped)) return mapped;
            entry = 0;
        }
    }
    return *game.players[slot];
}

// Sends the packet once conn_type combined frames have gathered for the player.
void give_combined_frame(User& player, const std::vector<std::uint8_t>& combined, tick_ms now) {
    // With conn_type 3 and a 48-byte combined frame, the first two calls only fill the queue; the
    // third brings it to 144 bytes and sends. A position of zero or more goes out as a cache
    // reference in place of the bytes.
    ByteQueue& queue = player.play.output_queue;
    queue.append(combined.data(), static_cast<std::ptrdiff_t>(combined.size()));
    if (queue.length() < combined.size() * static_cast<std::size_t>(player.conn_type)) return;
    lag_start_wait(player.lag, now);
    const std::span<const std::uint8_t> packet(queue.data(), queue.length());
    const int position = player.play.sent_cache.find_or_add(packet);
    send_to_user(player, position >= 0 ? make_game_cache(position) : make_game_data(packet));
    queue.clear();
}

enum class FrameFault { none, too_large, sizes_differ };

// Every Playing player leaves play; the next sweep then finds the game idle.
void stop_on_fault(Game& game, FrameFault fault, tick_ms now) {
    // The game's status is left alone here. The caller reports progress, and the following
    // frame_step sees that nobody plays and sets wait.
    send_notice_to_game(game, fault == FrameFault::too_large ? TXT_FRAME_TOO_LARGE
                                                             : TXT_FRAME_SIZES_DIFFER);
    for (User* player : game.players)
        if (is_playing(*player)) drop_from_play(*player, now);
}

// Builds and hands out the combined frame of the current game frame. Nothing when a due
// player's input is still missing; progress when the game had to stop.
enum class BuildResult { waiting, built, stopped };

// Each slot takes a block of b bytes at offset b * j, and the first due source fixes b for the
// whole frame. Eight players with 128 bytes each give exactly 1024 and pass; with 129 bytes the
// total of 1032 is a fault.
BuildResult build_combined_frame(Game& game, tick_ms now) {
    const std::size_t n = game.players.size();
    std::vector<std::uint8_t> combined;
    std::optional<std::size_t> first_size;
    for (std::size_t j = 0; j < n; ++j) {
        User& source = slot_source(game, j);
        if (!is_due(source, game)) continue;
        const std::size_t frame_size =
            source.play.frame_size > 0 ? static_cast<std::size_t>(source.play.frame_size) : 0;
        const std::size_t b = std::min(source.play.input_queue.length(), frame_size);
        // This also catches a player who is behind the game's frame and has an empty queue, which
        // the missing_input test in frame_step does not cover.
        if (b == 0) return BuildResult::waiting;
        FrameFault fault = FrameFault::none;
        if (b > max_frame_bytes) {
            fault = FrameFault::too_large;
        } else if (!first_size) {
            first_size = b;
            if (b * n > max_frame_bytes)
                fault = FrameFault::too_large;
            else
                combined.assign(b * n, 0); // slots of players not due stay zero
        } else if (b != *first_size) {
            fault = FrameFault::sizes_differ;
        }
        if (fault != FrameFault::none) {
            stop_on_fault(game, fault, now);
            return BuildResult::stopped;
        }
        (void)source.play.input_queue.copy_front(combined.data() + b * j, b);
    }
    if (!first_size) return BuildResult::built;
    // Receivers are chosen by their own state, not by whose input the slots carried. Input stays
    // queued until frame_step consumes it, since a mapping may let one player feed several slots.
    for (User* player : game.players) {
        if (!is_due(*player, game)) continue;
        give_combined_frame(*player, combined, now);
        player->play.has_output = true;
    }
    return BuildResult::built;
}

// Idle and missing input are settled before anything is built, so an early return leaves the frame
// number and the input queues as they were.
bool frame_step(SessionContext& session, Game& game, tick_ms now) {
    bool all_idle = true;
    bool due = false;
    bool missing_input = false;
    for (std::size_t j = 0; j < game.players.size(); ++j) {
        if (is_playing(*game.players[j])) all_idle = false;
        const User& source = slot_source(game, j);
        if (!is_due(source, game)) continue;
        due = true;
        if (source.play.next_frame == game.frame && source.play.input_queue.length() == 0)
            missing_input = true;
    }
    if (all_idle) {
        game.status = GameStatus::wait;
        broadcast_game_status(session, game);
        return false;
    }
    if (missing_input) return false;
    if (due) {
        switch (build_combined_frame(game, now)) {
        case BuildResult::waiting:
            return false;
        case BuildResult::stopped:
            // Reporting progress brings on another step, which then finds everyone out of play.
            return true;
        case BuildResult::built:
            break;
        }
    }
    ++game.frame;
    bool progress = false;
    for (User* player : game.players) {
        if (!player->play.has_output) continue;
        // Every player consumes its own input, whichever slot carried it.
        if (player->play.frame_size > 0)
            player->play.input_queue.consume_front(
                static_cast<std::size_t>(player->play.frame_size));
        // Rises together with game.frame, so a player who was level with the game stays level.
        ++player->play.next_frame;
        player->play.has_output = false;
        progress = true;
    }
    return progress;
}

} // namespace

bool game_step(SessionContext& session, Game& game, tick_ms now) {
    switch (game.status) {
    case GameStatus::wait:
        return false;
    case GameStatus::netsync:
        // The whole player list must be ready, not just those who are playing. The step returns
        // false after the change of status, so the first combined frame is left to a later step.
        if (std::all_of(game.players.begin(), game.players.end(),
                        [](const User* player) { return player->play.ready; })) {
            log_message(session.log, TXT_ALL_READY_LOG);
            game.status = GameStatus::playing;
            send_to_game(game, make_ready_to_play());
        } else if (std::none_of(game.players.begin(), game.players.end(),
                                [](const User* player) { return is_playing(*player); })) {
            // Everyone who was started has dropped: nobody is left to get ready.
            game.status = GameStatus::wait;
            broadcast_game_status(session, game);
        }
        return false;
    case GameStatus::playing:
        return frame_step(session, game, now);
    }
    return false;
}

} // namespace zembrola
