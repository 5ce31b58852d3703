// The server's log: time-stamped GBK lines on standard output. Outside text (names, chat)
// must only ever be a %s value, never the format; its control bytes are shown escaped, so
// it can never start a line of its own.
#pragma once

#include "base/budgets.h"
#include "base/clock.h"
#include "base/log_encoding.h"

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zembrola {

class Log {
public:
    explicit Log(const Clock& clock) : clock_(clock) {}
    virtual ~Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Writes bytes exactly as given (a whole line, or the banner).
    virtual void write(std::string_view bytes) = 0;
    // Lines lost because their reader fell behind, since the start.
    virtual std::uint64_t dropped_lines() const { return 0; }
    const Clock& clock() const { return clock_; }

private:
    const Clock& clock_;
};

// Where finished lines end up. It may block for as long as its reader makes it: only the
// log's writer thread ever waits in it.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // The same, giving up after `limit_ms` of waiting for the reader; false when it gave up
    // (the rest of the bytes are lost). Used on the loop when the log has no thread.
    virtual bool write_within(std::string_view bytes, std::uint32_t limit_ms) {
        (void)limit_ms;
        write(bytes);
        return true;
    }
};

// Standard output, unbuffered.
class StdoutSink final : public LogSink {
public:
    void write(std::string_view bytes) override;
    bool write_within(std::string_view bytes, std::uint32_t limit_ms) override;
};

struct LogQueueLimits {
    std::size_t lines = budget::log_queue_lines;
    std::size_t bytes = budget::log_queue_bytes;
    std::uint32_t stop_wait_ms = budget::log_stop_wait_ms;
};

// A paused terminal or a stuck collector must not stop the server: write() only queues the
// line, and a thread of the log's own hands it to the sink. When the queue is full the line
// is dropped and counted, and the next line that finds room is preceded by one saying how
// many were dropped. Lines keep their order, the banner's included.
//
// Where no thread can be started (a process or memory limit), the log says so in its first
// line and writes each line itself, waiting at most budget::log_direct_wait_ms for the
// reader; once the reader has not kept up, lines are dropped without waiting (and counted as
// above) until it takes one again.
class StdoutLog final : public Log {
public:
    using StartThread = std::function<std::thread(std::function<void()> run)>;

    explicit StdoutLog(const Clock& clock, LogEncoding encoding = LogEncoding::gbk,
                       std::unique_ptr<LogSink> sink = std::make_unique<StdoutSink>(),
                       LogQueueLimits limits = {}, const StartThread& start_thread = {});
    // Waits for the queue to be written, at most `limits.stop_wait_ms`: a reader that takes
    // nothing then loses what is left, and the writer is left behind, stuck in the sink.
    ~StdoutLog() override;
    // Converts to the chosen encoding on the way out; everything before stays GBK.
    void write(std::string_view bytes) override;
    std::uint64_t dropped_lines() const override;
    // Waits until everything queued so far has reached the sink, at most `limit_ms`; true
    // when it has.
    bool flush(std::uint32_t limit_ms);

    // True when the writer's thread could not be started.
    bool writes_on_caller() const { return !writer_.joinable(); }

    struct Shared;

private:
    void write_directly(std::string_view bytes);

    LogQueueLimits limits_;
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

void log_message(Log& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends `text` with every control byte (below 0x20, and 0x7F) shown as \xNN. No GBK
// character uses those bytes, so names and chat stay readable.
void append_log_escaped(std::string& out, std::string_view text);

// The line as written: "dd/mm/yyyy-hh:mm:ss:mmm> " + expanded format + "\r\n", with the
// control bytes of the expansion escaped, save the line breaks that end the format.
std::string format_log_line(const platform::LocalTime& when, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

} // namespace zembrola
