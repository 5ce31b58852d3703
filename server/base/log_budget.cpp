/*
 * Limits how many log lines one source can cause before they reach the wrapped log. Both logs here
 * take a token per line from a bucket, and a refused line is only counted. The next line let
 * through is preceded by that count, written straight to the wrapped log, so the notice costs no
 * token.
 */
#include "base/log_budget.h"

#include "base/format_text.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <cstring>

namespace zembrola {

bool take_log_line(LogLineBucket& bucket, tick_ms now, int burst, tick_ms refill_ms) {
    if (!bucket.started) {
        bucket.started = true;
        bucket.tokens = burst;
        bucket.refilled_at = now;
    }
    const tick_ms periods = static_cast<tick_ms>(now - bucket.refilled_at) / refill_ms;
    // A bucket with nothing missing takes this branch too, so idle time never adds up past the
    // burst.
    if (periods >= static_cast<tick_ms>(burst - bucket.tokens)) {
        bucket.tokens = burst;
        bucket.refilled_at = now;
    } else {
        bucket.tokens += static_cast<int>(periods);
        // Moves by whole periods only, so the one under way still counts: 2.5 periods after the
        // last refill, an empty bucket of burst 5 gets 2 tokens and keeps the half.
        bucket.refilled_at += periods * refill_ms;
    }
    if (bucket.tokens <= 0) return false;
    --bucket.tokens;
    return true;
}

namespace {

void report(Log& out, LogLineBucket& bucket, const std::string& source) {
    if (bucket.left_out == 0) return;
    log_message(out, TXT_LOG_LINES_LEFT_OUT, static_cast<unsigned long long>(bucket.left_out),
                source.c_str());
    bucket.left_out = 0;
}

// The source's name: the address in place of the "%s" of `format` (a program text).
std::string address_source(std::string_view format, std::uint32_t key) {
    platform::NetAddress address;
    std::memcpy(address.ip, &key, sizeof address.ip);
    std::string source(format);
    const std::size_t at = source.find("%s");
    if (at != std::string::npos) source.replace(at, 2, address.ip_text());
    return source;
}

} // namespace

SourceLog::SourceLog(Log& out, std::string source, int burst)
    : Log(out.clock()), out_(out), source_(std::move(source)), burst_(burst) {}

void SourceLog::write(std::string_view bytes) {
    if (!take_log_line(bucket_, clock().uptime_ms(), burst_)) {
        ++bucket_.left_out;
        return;
    }
    report(out_, bucket_, source_);
    out_.write(bytes);
}

void SourceLog::report_left_out() { report(out_, bucket_, source_); }

AddressLog::AddressLog(Log& out, int burst, const char* source_format)
    : Log(out.clock()), out_(out), burst_(burst),
      source_format_(source_format != nullptr ? source_format : TXT_LOG_SOURCE_ADDRESS) {}

Log& AddressLog::from(const platform::NetAddress& address) {
    current_ = address.ip_key();
    return *this;
}

// Returns the key's entry, else an unused one, else the one with the greatest age. With `now` at
// 100, last lines at 90 and 40 give ages 10 and 60, so the second makes way.
AddressLog::Entry& AddressLog::entry_for(std::uint32_t key, tick_ms now) {
    Entry* oldest = &entries_.front();
    for (Entry& entry : entries_) {
        if (entry.used && entry.key == key) return entry;
        if (!entry.used) {
            oldest = &entry;
        } else if (oldest->used && static_cast<tick_ms>(now - entry.last_line_at) >
                                       static_cast<tick_ms>(now - oldest->last_line_at)) {
            oldest = &entry;
        }
    }
    // The entry is overwritten next, which would lose its key and count unreported.
    if (oldest->used) report(out_, oldest->bucket, address_source(source_format_, oldest->key));
    *oldest = Entry{.key = key, .used = true, .last_line_at = now, .bucket = {}};
    return *oldest;
}

void AddressLog::write(std::string_view bytes) {
    const tick_ms now = clock().uptime_ms();
    Entry& entry = entry_for(current_, now);
    // Refused lines refresh the time as well, so an address that keeps sending is less likely to
    // be evicted and come back with a full bucket.
    entry.last_line_at = now;
    if (!take_log_line(entry.bucket, now, burst_)) {
        ++entry.bucket.left_out;
        return;
    }
    report(out_, entry.bucket, address_source(source_format_, current_));
    out_.write(bytes);
}

} // namespace zembrola
