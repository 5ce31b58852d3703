#include "session/lag_stats.h"

#include "base/format_text.h"
#include "session/frame_rate.h"

#include <zembrola/texts.h>

namespace zembrola {

namespace {

constexpr std::uint32_t ticks_per_period = frames_per_second;
constexpr std::uint32_t lagged_period_ms = 1000;
// One frame in whole ms, rounded up: 17.
constexpr std::uint32_t no_lead_wait_per_tick = (1000 + frames_per_second - 1) / frames_per_second;

// A leader by one measure: its position in the player list, or -1 for no clear leader.
struct LagLeader {
    int player = -1;
};

// The ±3 % band around the mean of a value and the best so far: clearly above takes the
// lead, close to it leaves no clear leader, below changes nothing.
template <typename VALUE>
void compare_in_band(VALUE value, VALUE& best, LagLeader& lead, int player) {
    const double mean = (static_cast<double>(value) + static_cast<double>(best)) / 2.0;
    // Two zeros are not a lead: nobody can lead by having nothing.
    if (static_cast<double>(value) >= 1.03 * mean && value > best) {
        lead.player = player;
        best = value;
    } else if (static_cast<double>(value) > 0.97 * mean) {
        lead.player = -1;
    }
}

} // namespace

void lag_reset(LagStats& lag) {
    const tick_ms wait_from = lag.lag_wait_from;
    lag = LagStats{};
    lag.lag_wait_from = wait_from;
}

void lag_start_wait(LagStats& lag, tick_ms now) {
    if (lag.lag_stopped) return;
    lag.lag_active = true;
    lag.lag_wait_from = now;
}

std::uint32_t expected_wait_ms(int conn_type) {
    const std::uint32_t packets_per_second =
        static_cast<std::uint32_t>(frames_per_second) / static_cast<std::uint32_t>(conn_type);
    return (packets_per_second + 999u) / packets_per_second;
}

void lag_end_wait(LagStats& lag, int conn_type, tick_ms now) {
    if (!lag.lag_active) return;
    const std::uint32_t wait = now - lag.lag_wait_from;
    lag.lag_wait_total += wait;
    lag.lag_second_wait += wait;
    const std::uint32_t expected = expected_wait_ms(conn_type);
    if (wait > expected) lag.lag_excess += wait - expected;
    lag.lag_ticks += static_cast<std::uint32_t>(conn_type);
    if (lag.lag_ticks % ticks_per_period == 0) {
        if (lag.lag_second_wait > lagged_period_ms) ++lag.lag_seconds;
        lag.lag_second_wait = 0;
    }
    // Wrapped counters would give nonsense; stop measuring rather than report it.
    if (lag.lag_ticks == 0 || lag.lag_wait_total < wait) {
        lag.lag_stopped = true;
        lag.lag_active = false;
    }
}

std::vector<std::string> dropped_frame_report(std::span<const LagReportEntry> players) {
    double best_excess = 0.0;
    std::uint32_t best_wait = no_lead_wait_per_tick;
    std::uint32_t best_seconds = 0;
    LagLeader excess_lead, wait_lead, seconds_lead;
    for (std::size_t j = 0; j < players.size(); ++j) {
        const LagStats& lag = players[j].lag;
        // Without ticks there is nothing to divide by; such a player takes no part.
        if (lag.lag_excess == 0 || lag.lag_ticks == 0) continue;
        const int player = static_cast<int>(j);
        const double excess = double(frames_per_second) * lag.lag_excess / lag.lag_ticks;
        compare_in_band(excess, best_excess, excess_lead, player);
        const std::uint32_t wait = lag.lag_wait_total / lag.lag_ticks;
        if (wait > best_wait) {
            wait_lead.player = player;
            best_wait = wait;
        } else if (wait == best_wait) {
            wait_lead.player = -1;
        }
        compare_in_band(lag.lag_seconds, best_seconds, seconds_lead, player);
    }

    if (best_excess == 0.0 && best_seconds == 0) return {TXT_LAG_NOBODY};
    std::vector<std::string> lines;
    const auto name_of = [&](const LagLeader& lead) {
        return players[static_cast<std::size_t>(lead.player)].name.c_str();
    };
    if (excess_lead.player < 0)
        lines.emplace_back(TXT_LAG_EXCESS_NO_LEAD);
    else
        lines.push_back(format_text(TXT_LAG_EXCESS_LEAD, excess_lead.player + 1,
                                    name_of(excess_lead), best_excess));
    if (wait_lead.player >= 0)
        lines.push_back(
            format_text(TXT_LAG_WAIT_LEAD, wait_lead.player + 1, name_of(wait_lead), best_wait));
    if (seconds_lead.player < 0)
        lines.emplace_back(TXT_LAG_SECONDS_NO_LEAD);
    else
        lines.push_back(
            format_text(TXT_LAG_SECONDS_LEAD, seconds_lead.player + 1, name_of(seconds_lead)));
    return lines;
}

} // namespace zembrola
