/*
 * Feeds chosen tick values to the lag counters and compares the fields and report lines with
 * worked results. Time is passed in as plain numbers, so no clock or server takes part. In the
 * counter tests lag_start_wait marks a send, lag_end_wait marks an arrival, and one LagStats
 * carries the state between the calls. The report test skips that path: it sets the counters
 * itself and checks whom dropped_frame_report names.
 */
#include "base/format_text.h"
#include "session/lag_stats.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;

namespace {

// A frame lasts 1000/60 ms and the rounding comes after the multiplication: type 4 gives 66.67, so
// 67, where four rounded frames would give 68.
TEST(LagStats, ExpectedWaitIsTheTimeOfOnePacketRoundedUp) {
    const std::uint32_t expected[] = {17, 34, 50, 67, 84, 100};
    for (int conn_type = 1; conn_type <= 6; ++conn_type)
        EXPECT_EQ(expected_wait_ms(conn_type), expected[conn_type - 1]) << conn_type;
}

TEST(LagStats, OneWaitAddsItsExcessBeyondThePacketTime) {
    struct Case {
        int conn_type;
        tick_ms wait_ms;
        std::uint32_t excess;
    };
    // The excess is the wait less the expected wait, with a floor of 0: 40 - 17 = 23 and 51 - 50 =
    // 1, while 16 against 17 gives 0 and must not wrap below it.
    for (const Case& c : {Case{1, 17, 0}, Case{1, 16, 0}, Case{1, 40, 23}, Case{6, 100, 0},
                          Case{6, 130, 30}, Case{3, 51, 1}}) {
        LagStats lag;
        lag_start_wait(lag, 0xFFFFFFF0u); // across the wrap of the tick
        lag_end_wait(lag, c.conn_type, 0xFFFFFFF0u + c.wait_ms);
        EXPECT_EQ(lag.lag_excess, c.excess) << c.conn_type << "/" << c.wait_ms;
        EXPECT_EQ(lag.lag_wait_total, c.wait_ms);
        EXPECT_EQ(lag.lag_ticks, static_cast<std::uint32_t>(c.conn_type));
    }
}

TEST(LagStats, ASixtyTickPeriodCountsAsLaggedOnlyAboveOneSecond) {
    struct Case {
        tick_ms period_wait_ms; // spread over 60 single-frame packets
        std::uint32_t lagged_seconds;
    };
    // The limit is on the sum of the period: 1020 ms is 17 ms a packet, no excess for any of them,
    // yet the second counts as lagged. Exactly 1000 does not.
    for (const Case& c : {Case{1200, 1}, Case{1000, 0}, Case{1020, 1}}) {
        LagStats lag;
        tick_ms now = 5000;
        for (int packet = 0; packet < 60; ++packet) {
            lag_start_wait(lag, now);
            now += c.period_wait_ms / 60;
            // The division drops the remainder, so the last packet takes it: 1000 ms is 60 waits
            // of 16 plus 40.
            if (packet == 59) now += c.period_wait_ms % 60;
            lag_end_wait(lag, 1, now);
        }
        EXPECT_EQ(lag.lag_seconds, c.lagged_seconds) << c.period_wait_ms;
        EXPECT_EQ(lag.lag_second_wait, 0u);
    }
}

TEST(LagStats, ArrivalsWithoutSendsAreMeasuredFromTheSameSend) {
    LagStats lag;
    lag_end_wait(lag, 1, 100);
    EXPECT_EQ(lag.lag_ticks, 0u) << "nothing measured before the first send";
    lag_start_wait(lag, 100);
    lag_end_wait(lag, 1, 120);
    lag_end_wait(lag, 1, 150);
    // 20 + 50: the second arrival is again measured from the send at 100, not from the arrival at
    // 120.
    EXPECT_EQ(lag.lag_wait_total, 70u);
    EXPECT_EQ(lag.lag_ticks, 2u);
}

TEST(LagStats, AWrappedCounterStopsMeasuringUntilReset) {
    LagStats lag;
    lag.lag_wait_total = 0xFFFFFFF0u;
    lag_start_wait(lag, 0);
    // Adding 100 to 0xFFFFFFF0 overflows 32 bits, which ends the measurement; the send at 200
    // cannot restart it before lag_reset.
    lag_end_wait(lag, 1, 100);
    EXPECT_TRUE(lag.lag_stopped);
    EXPECT_FALSE(lag.lag_active);
    lag_start_wait(lag, 200);
    EXPECT_FALSE(lag.lag_active);
    lag_reset(lag);
    EXPECT_EQ(lag.lag_wait_total, 0u);
    EXPECT_EQ(lag.lag_wait_from, 0u) << "the reset keeps the time of the last send";
    lag_start_wait(lag, 300);
    EXPECT_TRUE(lag.lag_active);
}

struct Player {
    std::string name;
    std::uint32_t excess, ticks, wait_total, seconds;
};

TEST(DroppedFrameReport, LeadersNeedAClearMargin) {
    struct Case {
        std::vector<Player> players;
        std::vector<std::string> lines;
    };
    // Rates are per 60 ticks, so 1 excess in 7 ticks is 8.57. A player without excess takes no
    // part: cat's 150 ms per tick and 50 seconds do not keep bob's 21 ms from leading.
    const Case cases[] = {
        {{{"ann", 0, 60, 5000, 3}, {"bob", 0, 0, 0, 0}}, {TXT_LAG_NOBODY}},
        {{{"ann", 120, 60, 1200, 2}},
         {format_text(TXT_LAG_EXCESS_LEAD, 1, "ann", 120.0),
          format_text(TXT_LAG_WAIT_LEAD, 1, "ann", 20u),
          format_text(TXT_LAG_SECONDS_LEAD, 1, "ann")}},
        // Within about 6 % of each other: no clear leader; no wait above 17 ms per tick.
        {{{"ann", 100, 60, 600, 0}, {"bob", 104, 60, 600, 0}},
         {TXT_LAG_EXCESS_NO_LEAD, TXT_LAG_SECONDS_NO_LEAD}},
        {{{"ann", 100, 60, 1200, 10}, {"bob", 110, 60, 1260, 10}, {"cat", 0, 60, 9000, 50}},
         {format_text(TXT_LAG_EXCESS_LEAD, 2, "bob", 110.0),
          format_text(TXT_LAG_WAIT_LEAD, 2, "bob", 21u), TXT_LAG_SECONDS_NO_LEAD}},
        // Equal waits per tick leave no leader; a smaller later value changes nothing.
        {{{"ann", 30, 60, 1200, 4}, {"bob", 10, 60, 1200, 1}},
         {format_text(TXT_LAG_EXCESS_LEAD, 1, "ann", 30.0),
          format_text(TXT_LAG_SECONDS_LEAD, 1, "ann")}},
        {{{"ann", 1, 7, 70, 0}},
         {"Most excess ticks/second: user 1 (ann), 8.57 ticks.", TXT_LAG_SECONDS_NO_LEAD}},
        // Excess without a tick cannot be divided; such a player takes no part.
        {{{"ann", 5, 0, 10, 1}}, {TXT_LAG_NOBODY}},
    };
    for (const Case& c : cases) {
        std::vector<LagStats> stats(c.players.size());
        std::vector<LagReportEntry> entries;
        for (std::size_t i = 0; i < c.players.size(); ++i) {
            stats[i].lag_excess = c.players[i].excess;
            stats[i].lag_ticks = c.players[i].ticks;
            stats[i].lag_wait_total = c.players[i].wait_total;
            stats[i].lag_seconds = c.players[i].seconds;
        }
        // Entries are made only once all counters are set, so they show the final values whether
        // they copy the stats or refer to them.
        for (std::size_t i = 0; i < c.players.size(); ++i)
            entries.push_back(LagReportEntry{c.players[i].name, stats[i]});
        EXPECT_EQ(dropped_frame_report(entries), c.lines)
            << c.players.front().name << c.players.size();
    }
}

} // namespace
