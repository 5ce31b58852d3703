// The server's one clock. Production code uses SystemClock; tests hand in a
// manual clock so that time-outs and windows can be driven without sleeping.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace zembrola {

using tick_ms = std::uint32_t;

// True once `span` milliseconds have passed since `since`. Unsigned subtraction keeps
// this right across the 49.7-day wrap of the tick; never compare against a deadline.
inline bool has_elapsed(tick_ms now, tick_ms since, tick_ms span) {
    return static_cast<tick_ms>(now - since) >= span;
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual tick_ms uptime_ms() const = 0;
    // The same time in 64 bits, for what monitoring shows: it never wraps.
    virtual std::uint64_t long_uptime_ms() const = 0;
    virtual platform::LocalTime local_now() const = 0;
    virtual std::int64_t calendar_seconds() const = 0;
    // The calendar time when the clock started, read once then: a monitor alerts on a
    // change of it, so neither a step of the system's time nor the tick's wrap may move it.
    virtual std::int64_t started_at_seconds() const = 0;
};

class SystemClock final : public Clock {
public:
    SystemClock()
        : start_tick_(platform::system_tick_ms_64()), started_at_(platform::calendar_seconds()) {}
    tick_ms uptime_ms() const override {
        return static_cast<tick_ms>(platform::system_tick_ms_64() - start_tick_);
    }
    std::uint64_t long_uptime_ms() const override {
        return platform::system_tick_ms_64() - start_tick_;
    }
    platform::LocalTime local_now() const override { return platform::local_time_now(); }
    std::int64_t calendar_seconds() const override { return platform::calendar_seconds(); }
    std::int64_t started_at_seconds() const override { return started_at_; }

private:
    std::uint64_t start_tick_;
    std::int64_t started_at_;
};

} // namespace zembrola
