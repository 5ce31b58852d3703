// A clock that moves only when the test says so.
#pragma once

#include "base/clock.h"

namespace zembrola::test_support {

class ManualClock final : public Clock {
public:
    explicit ManualClock(tick_ms start = 0) : now_(start), long_now_(start) {}
    // With a step set, every reading moves the clock on by it afterwards, as a real clock
    // moves while a pass runs.
    tick_ms uptime_ms() const override {
        const tick_ms read = now_;
        now_ += step_per_reading_;
        return read;
    }
    // Moved by `advance` alone, past the tick's wrap.
    std::uint64_t long_uptime_ms() const override { return long_now_; }
    platform::LocalTime local_now() const override { return local_; }
    std::int64_t calendar_seconds() const override { return calendar_ + calendar_ms_ / 1000; }
    std::int64_t started_at_seconds() const override { return started_at_; }

    void set(tick_ms ms) { now_ = ms; }
    // Calendar time goes on with the tick (a set of the tick leaves it alone).
    void advance(tick_ms ms) {
        now_ += ms;
        long_now_ += ms;
        calendar_ms_ += ms;
    }
    // The system's time set forward or back, as a time service does; the tick goes on.
    void step_calendar(std::int64_t seconds) { calendar_ += seconds; }
    void move_on_every_reading(tick_ms step) { step_per_reading_ = step; }
    void set_local(const platform::LocalTime& when) { local_ = when; }

private:
    mutable tick_ms now_;
    std::uint64_t long_now_;
    tick_ms step_per_reading_ = 0;
    platform::LocalTime local_{2026, 12, 14, 17, 36, 8, 123};
    std::int64_t calendar_ = 1797269768;
    std::int64_t calendar_ms_ = 0;
    std::int64_t started_at_ = calendar_;
};

} // namespace zembrola::test_support
