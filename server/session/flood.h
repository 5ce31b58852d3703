// The counting window shared by the three flood limits (partyline, game chat, creates and
// joins): a message more than the window's length after the window opened opens a new one.
#pragma once

#include "base/clock.h"

#include <algorithm>
#include <cstdint>

namespace zembrola {

struct FloodWindow {
    tick_ms window_at = 0; // when the current window opened
    int count = 0;         // messages counted in it
};

// Counts one message and returns the count within the current window.
inline int count_in_window(FloodWindow& window, std::int32_t window_seconds, tick_ms now) {
    ++window.count;
    const std::uint64_t window_ms = static_cast<std::uint64_t>(std::max(window_seconds, 0)) * 1000;
    if (static_cast<tick_ms>(now - window.window_at) > window_ms) {
        window.count = 1;
        window.window_at = now;
    }
    return window.count;
}

} // namespace zembrola
