#include "base/log.h"

#include "base/format_text.h"
#include "platform/console.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zembrola {

void StdoutSink::write(std::string_view bytes) {
    // A closed output has no one to tell; the lines are lost either way.
    (void)platform::write_stdout(bytes);
}

bool StdoutSink::write_within(std::string_view bytes, std::uint32_t limit_ms) {
    return platform::write_stdout_within(bytes, limit_ms) != platform::TimedWrite::timed_out;
}

// What the log and its writer thread share. The writer holds it too, so that a writer left
// stuck in the sink at a stop never touches a destroyed log.
struct StdoutLog::Shared {
    Shared(LogEncoding line_encoding, std::unique_ptr<LogSink> line_sink)
        : encoding(line_encoding), sink(std::move(line_sink)) {}

    const LogEncoding encoding;
    const std::unique_ptr<LogSink> sink; // used by the writer alone

    std::mutex mutex;
    std::condition_variable work;    // lines queued, or the stop
    std::condition_variable written; // the writer caught up
    std::deque<std::string> lines;
    // Lines and bytes not yet through the sink: the one being written is counted until it is.
    std::size_t pending_lines = 0;
    std::size_t pending_bytes = 0;
    std::uint64_t dropped = 0;       // since the last notice
    std::uint64_t dropped_total = 0; // since the start
    bool stopping = false;
    bool reader_stuck = false; // without a thread: the last line was not taken in time

    void run_writer();
};

void StdoutLog::Shared::run_writer() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return !lines.empty() || stopping; });
        if (lines.empty()) return;
        const std::string line = std::move(lines.front());
        lines.pop_front();
        lock.unlock();
        std::optional<std::string> converted;
        if (encoding == LogEncoding::utf8) converted = platform::gbk_to_utf8(line);
        // Without a converter the line still goes out, as it is.
        sink->write(converted ? std::string_view(*converted) : std::string_view(line));
        lock.lock();
        --pending_lines;
        pending_bytes -= line.size();
        if (pending_lines == 0) written.notify_all();
    }
}

namespace {

std::string line_now(const Clock& clock, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string line_now(const Clock& clock, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_log_line(clock.local_now(), format, args);
    va_end(args);
    return line;
}

} // namespace

StdoutLog::StdoutLog(const Clock& clock, LogEncoding encoding, std::unique_ptr<LogSink> sink,
                     LogQueueLimits limits, const StartThread& start_thread)
    : Log(clock), limits_(limits), shared_(std::make_shared<Shared>(encoding, std::move(sink))) {
    auto run = [shared = shared_] { shared->run_writer(); };
    try {
        writer_ = start_thread ? start_thread(std::move(run)) : std::thread(std::move(run));
    } catch (const std::system_error& error) {
        write(line_now(clock, TXT_LOG_NO_WRITER, error.what()));
    }
}

StdoutLog::~StdoutLog() {
    if (writes_on_caller()) {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->dropped > 0)
            (void)shared_->sink->write_within(
                line_now(clock(), TXT_LOG_LINES_DROPPED,
                         static_cast<unsigned long long>(shared_->dropped)),
                limits_.stop_wait_ms);
        return;
    }
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->dropped > 0) {
            // Past every limit: it is the last line, and says what the reader missed.
            std::string notice = line_now(clock(), TXT_LOG_LINES_DROPPED,
                                          static_cast<unsigned long long>(shared_->dropped));
            shared_->pending_bytes += notice.size();
            ++shared_->pending_lines;
            shared_->lines.push_back(std::move(notice));
            shared_->dropped = 0;
        }
        shared_->stopping = true;
    }
    shared_->work.notify_one();
    // The writer ends by itself once the queue is empty; one still stuck in the sink is left
    // to end with the process.
    if (flush(limits_.stop_wait_ms))
        writer_.join();
    else
        writer_.detach();
}

std::uint64_t StdoutLog::dropped_lines() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->dropped_total;
}

bool StdoutLog::flush(std::uint32_t limit_ms) {
    if (writes_on_caller()) return true; // nothing is ever queued
    std::unique_lock lock(shared_->mutex);
    return shared_->written.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                     [this] { return shared_->pending_lines == 0; });
}

void StdoutLog::write_directly(std::string_view bytes) {
    Shared& shared = *shared_;
    const std::lock_guard lock(shared.mutex);
    // A reader that did not keep up gets no more waiting until it takes a line again.
    const std::uint32_t wait = shared.reader_stuck ? 0 : budget::log_direct_wait_ms;
    const auto put = [&shared, wait](std::string_view line) {
        std::optional<std::string> converted;
        if (shared.encoding == LogEncoding::utf8) converted = platform::gbk_to_utf8(line);
        shared.reader_stuck =
            !shared.sink->write_within(converted ? std::string_view(*converted) : line, wait);
        return !shared.reader_stuck;
    };
    const auto drop = [&shared] {
        ++shared.dropped;
        ++shared.dropped_total;
    };
    if (shared.dropped > 0) {
        if (!put(line_now(clock(), TXT_LOG_LINES_DROPPED,
                          static_cast<unsigned long long>(shared.dropped))))
            return drop();
        shared.dropped = 0;
    }
    if (!put(bytes)) drop();
}

void StdoutLog::write(std::string_view bytes) {
    if (writes_on_caller()) return write_directly(bytes);
    const auto fits = [this](std::size_t lines, std::size_t size) {
        return shared_->pending_lines + lines <= limits_.lines &&
               shared_->pending_bytes + size <= limits_.bytes;
    };
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->dropped > 0) {
            // The notice goes before the first line let through, never after it. While the
            // queue stays full, dropping costs no formatting.
            if (!fits(2, bytes.size())) {
                ++shared_->dropped;
                ++shared_->dropped_total;
                return;
            }
            std::string notice = line_now(clock(), TXT_LOG_LINES_DROPPED,
                                          static_cast<unsigned long long>(shared_->dropped));
            if (!fits(2, notice.size() + bytes.size())) {
                ++shared_->dropped;
                ++shared_->dropped_total;
                return;
            }
            shared_->pending_bytes += notice.size();
            ++shared_->pending_lines;
            shared_->lines.push_back(std::move(notice));
            shared_->dropped = 0;
        } else if (!fits(1, bytes.size())) {
            ++shared_->dropped;
            ++shared_->dropped_total;
            return;
        }
        shared_->pending_bytes += bytes.size();
        ++shared_->pending_lines;
        shared_->lines.emplace_back(bytes);
    }
    shared_->work.notify_one();
}

namespace {

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

void append_log_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (!is_control_byte(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
}

std::string format_log_line(const platform::LocalTime& when, const char* format, va_list args) {
    std::string line =
        format_text("%02d/%02d/%04d-%02d:%02d:%02d:%03d> ", when.day, when.month, when.year,
                    when.hour, when.minute, when.second, when.millisecond);
    std::string expanded;
    append_formatted(expanded, format, args);
    // Outside text arrives only through the values, and a CR or LF among them would start
    // a line that looks like the server's own. Every control byte is shown escaped except
    // the line breaks that end the format itself (a few program texts end so); those come
    // last in the expansion, after every value.
    const std::string_view own(format);
    std::size_t own_tail = 0;
    while (own_tail < own.size() && is_control_byte(own[own.size() - 1 - own_tail])) ++own_tail;
    own_tail = std::min(own_tail, expanded.size());
    append_log_escaped(line, std::string_view(expanded).substr(0, expanded.size() - own_tail));
    line.append(expanded, expanded.size() - own_tail, own_tail);
    line += "\r\n";
    return line;
}

void log_message(Log& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = format_log_line(log.clock().local_now(), format, args);
    va_end(args);
    log.write(line);
}

} // namespace zembrola
