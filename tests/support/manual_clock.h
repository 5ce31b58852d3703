// A clock that moves only when the test says so.
#pragma once

#include "base/clock.h"

namespace zembrola::test_support {

class ZEMBROLA_MANUAL_CLOCK final : public ZEMBROLA_CLOCK {
public:
    explicit ZEMBROLA_MANUAL_CLOCK(tick_ms start = 0) : now_(start) {}
    tick_ms uptime_ms() const override { return now_; }
    platform::local_time local_now() const override { return local_; }
    std::int64_t calendar_seconds() const override { return calendar_; }

    void set(tick_ms ms) { now_ = ms; }
    void advance(tick_ms ms) { now_ += ms; }
    void set_local(const platform::local_time& when) { local_ = when; }

private:
    tick_ms now_;
    platform::local_time local_{2026, 12, 14, 17, 36, 8, 123};
    std::int64_t calendar_ = 1797269768;
};

} // namespace zembrola::test_support
