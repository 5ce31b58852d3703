// The lock-step exchange of one game: gathering each player's input into combined frames,
// packing them per player by connection type, and the payload caches of both directions.
#pragma once

#include "base/clock.h"
#include "session/session_context.h"
#include "transport/byte_queue.h"

#include <cstdint>

namespace zembrola {

// Neither one player's frame nor a combined frame may be larger.
inline constexpr std::size_t max_frame_bytes = 1024;
// The most input bytes one GAME_DATA of this connection type is taken with: conn_type
// frames, each one byte past the largest usable frame, so that a frame too large is still
// seen as such. Longer payloads can never be used; what is beyond is not kept.
[[nodiscard]] constexpr std::size_t max_game_data_bytes(int conn_type) {
    return static_cast<std::size_t>(conn_type > 0 ? conn_type : 1) * (max_frame_bytes + 1);
}
// Frame steps one game may take in one pass of the main loop; the rest waits for the next
// pass, which then runs without waiting, so that one flooded game cannot stall the others.
inline constexpr int max_frame_steps_per_pass = 16;

// The most input bytes a player may have waiting. A client runs ahead of the combined
// frames it has received by no more than its frame delay, so an honest backlog stays within
// (frame_delay + 1) x conn_type frames plus the packet in flight. Twice that, a second of
// frames for jitter and an absolute ceiling of ten seconds leave ample room.
[[nodiscard]] std::size_t input_backlog_limit(const User& player);

// One step of a game; true when it made progress, so that the sweep runs again.
[[nodiscard]] bool game_step(SessionContext& session, Game& game, tick_ms now);

} // namespace zembrola
