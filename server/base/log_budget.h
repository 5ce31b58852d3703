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

struct LogLineBucket {
    int tokens = 0;
    tick_ms refilled_at = 0;
    bool started = false; // full at the first line, whenever that comes
    std::uint64_t left_out = 0;
};

// True when one more line may go out at `now`; takes it from the bucket.
[[nodiscard]] bool take_log_line(LogLineBucket& bucket, tick_ms now, int burst,
                                 tick_ms refill_ms = budget::log_line_refill_ms);

// The lines of one session: held in its record, so it ends with it.
class SourceLog final : public Log {
public:
    // `source` names the session in the line about what was left out.
    SourceLog(Log& out, std::string source, int burst = budget::log_lines_burst);
    void write(std::string_view bytes) override;
    // Says how many lines were left out since the last one let through, if any: the
    // session ends and will log no more.
    void report_left_out();

private:
    Log& out_;
    std::string source_;
    int burst_;
    LogLineBucket bucket_;
};

// The lines the handshake datagrams of one IPv4 address cause. Buckets are kept for the
// addresses that logged last, a fixed number of them; the address that logged longest ago
// makes way for a new one (reporting first what it had left out).
class AddressLog final : public Log {
public:
    // `source_format` names an address (its "%s") in the line about what was left out.
    explicit AddressLog(Log& out, int burst = budget::log_address_lines_burst,
                        const char* source_format = nullptr);
    // This log, writing the lines of `address` until told of another.
    Log& from(const platform::NetAddress& address);
    void write(std::string_view bytes) override;

private:
    struct Entry {
        std::uint32_t key = 0;
        bool used = false;
        tick_ms last_line_at = 0;
        LogLineBucket bucket;
    };
    Entry& entry_for(std::uint32_t key, tick_ms now);

    Log& out_;
    int burst_;
    const char* source_format_;
    std::uint32_t current_ = 0;
    std::array<Entry, budget::log_addresses_tracked> entries_{};
};

} // namespace zembrola
