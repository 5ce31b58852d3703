// How long the server waits for each player's input after sending it the combined input,
// and the dropped-frame report built from those waits. Pure: no socket, clock or log.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zembrola {

struct LagStats {
    bool lag_active = false;  // waits are being measured
    bool lag_stopped = false; // a counter wrapped; nothing is measured until the next reset
    std::uint32_t lag_ticks = 0;
    tick_ms lag_wait_from = 0;
    std::uint32_t lag_wait_total = 0;  // ms
    std::uint32_t lag_excess = 0;      // ms beyond the time the frames of a packet take
    std::uint32_t lag_seconds = 0;     // 60-tick periods whose waits exceeded a second
    std::uint32_t lag_second_wait = 0; // ms, in the current 60-tick period
};

// Clears every counter; the time of the last send is kept.
void lag_reset(LagStats& lag);
// A packet of combined input went to the player.
void lag_start_wait(LagStats& lag, tick_ms now);
// Input from the player arrived; `conn_type` frames came with it.
void lag_end_wait(LagStats& lag, int conn_type, tick_ms now);

// The time `conn_type` frames take at 60 frames a second, rounded up to whole ms.
[[nodiscard]] std::uint32_t expected_wait_ms(int conn_type);

struct LagReportEntry {
    const std::string& name;
    const LagStats& lag;
};

// The lines of the report for the players in list order, each to be sent as one chat line.
[[nodiscard]] std::vector<std::string>
dropped_frame_report(std::span<const LagReportEntry> players);

} // namespace zembrola
