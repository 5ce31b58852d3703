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
    virtual platform::LocalTime local_now() const = 0;
    virtual std::int64_t calendar_seconds() const = 0;
};

class SystemClock final : public Clock {
public:
    SystemClock() : start_tick_(platform::system_tick_ms()) {}
    tick_ms uptime_ms() const override { return platform::system_tick_ms() - start_tick_; }
    platform::LocalTime local_now() const override { return platform::local_time_now(); }
    std::int64_t calendar_seconds() const override { return platform::calendar_seconds(); }

private:
    tick_ms start_tick_;
};

} // namespace zembrola
