// Lines one outside source can make the server log. A session sending malformed frames, or
// an address sending HELLOs, could otherwise fill the log as fast as the network carries
// datagrams. Each source has a bucket: a burst of lines, then one line per refill period;
// the rest are counted, and the next line of that source let through is preceded by one
// saying how many of its lines were left out.
#pragma once

#include "base/budgets.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zembrola {

struct LOG_LINE_BUCKET {
    int tokens = 0;
    tick_ms refilled_at = 0;
    bool started = false; // full at the first line, whenever that comes
    std::uint64_t left_out = 0;
};

// True when one more line may go out at `now`; takes it from the bucket.
[[nodiscard]] bool take_log_line(LOG_LINE_BUCKET& bucket, tick_ms now, int burst,
                                 tick_ms refill_ms = budget::log_line_refill_ms);

// The lines of one session: held in its record, so it ends with it.
class SOURCE_LOG final : public ZEMBROLA_LOG {
public:
    // `source` names the session in the line about what was left out.
    SOURCE_LOG(ZEMBROLA_LOG& out, std::string source, int burst = budget::log_lines_burst);
    void write(std::string_view bytes) override;
    // Says how many lines were left out since the last one let through, if any: the
    // session ends and will log no more.
    void report_left_out();

private:
    ZEMBROLA_LOG& out_;
    std::string source_;
    int burst_;
    LOG_LINE_BUCKET bucket_;
};

// The lines the handshake datagrams of one IPv4 address cause. Buckets are kept for the
// addresses that logged last, a fixed number of them; the address that logged longest ago
// makes way for a new one (reporting first what it had left out).
class ADDRESS_LOG final : public ZEMBROLA_LOG {
public:
    // `source_format` names an address (its "%s") in the line about what was left out.
    explicit ADDRESS_LOG(ZEMBROLA_LOG& out, int burst = budget::log_address_lines_burst,
                         const char* source_format = nullptr);
    // This log, writing the lines of `address` until told of another.
    ZEMBROLA_LOG& from(const platform::net_address& address);
    void write(std::string_view bytes) override;

private:
    struct ENTRY {
        std::uint32_t key = 0;
        bool used = false;
        tick_ms last_line_at = 0;
        LOG_LINE_BUCKET bucket;
    };
    ENTRY& entry_for(std::uint32_t key, tick_ms now);

    ZEMBROLA_LOG& out_;
    int burst_;
    const char* source_format_;
    std::uint32_t current_ = 0;
    std::array<ENTRY, budget::log_addresses_tracked> entries_{};
};

} // namespace zembrola
