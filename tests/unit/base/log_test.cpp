/*
 * Follows a log message from its printf-style format to the bytes a sink receives: format_log_line
 * stamps and ends the line, StdoutLog queues it for a writer thread and converts it when UTF-8 is
 * asked for, and SourceLog and AddressLog ration what one source may pass on to another log.
 * ManualClock fixes the time, so stamps and refills can be compared exactly. GatedSink and
 * TimedSink play a reader that does not keep up. Tests flush or destroy the log before they read
 * Gate::written, which the writer thread fills.
 */
#include "base/format_text.h"
#include "base/log.h"
#include "base/log_budget.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <system_error>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// The attribute sits on a separate declaration because GCC does not accept one after the
// declarator of a function definition. It makes the compiler check the arguments from the third on
// against the format in the second.
std::string line_at(const platform::LocalTime& when, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string line_at(const platform::LocalTime& when, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_log_line(when, format, args);
    va_end(args);
    return line;
}

TEST(Log, ChineseTextsAreGbkBytes) { EXPECT_EQ(std::string(TXT_CLEANUP), "\xC7\xE5\xC0\xED..."); }

TEST(Log, LineHasTimeStampAndCrLf) {
    const platform::LocalTime afternoon{2026, 12, 14, 17, 36, 8, 123};
    const platform::LocalTime new_year{2027, 1, 1, 0, 0, 5, 7};
    EXPECT_EQ(line_at(afternoon, TXT_CLEANUP), "14/12/2026-17:36:08:123> \xC7\xE5\xC0\xED...\r\n");
    EXPECT_EQ(line_at(new_year, "plain"), "01/01/2027-00:00:05:007> plain\r\n");
    EXPECT_EQ(line_at(afternoon, "ends\n"), "14/12/2026-17:36:08:123> ends\n\r\n");
    EXPECT_EQ(line_at(afternoon, TXT_CANNOT_LISTEN, 27888),
              "14/12/2026-17:36:08:123> \xB4\xED\xCE\xF3:\xB2\xBB\xC4\xDC\xBC\xE0\xCC\xFD"
              "\xB6\xCB\xBF\xDA 27888!\r\n");
}

TEST(Log, OutsideTextIsAValueNeverAFormat) {
    ManualClock clock;
    CaptureLog log{clock};
    // Were this value scanned as a format, %s and %n would reach for arguments that were not
    // passed, which is undefined behaviour.
    const std::string hostile = "%s%n%d";
    log_message(log, "name %s", hostile.c_str());
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.messages()[0], "name %s%n%d");
}

TEST(Log, ControlBytesOfValuesAreEscapedAndTheFormatsOwnLineBreakKept) {
    const platform::LocalTime when{2026, 12, 14, 17, 36, 8, 123};
    const std::string stamp = "14/12/2026-17:36:08:123> ";
    // The first value would look like a second stamped entry if its CR LF came through. The last
    // holds a typed-out \x41, which passes unchanged, so an escape in the log cannot be told from
    // the same characters in a value.
    const std::pair<std::string, std::string> values[] = {
        {"ann\r\n" + stamp + "fake", "ann\\x0D\\x0A" + stamp + "fake"},
        {"\t\x1B\x7F\x1F", "\\x09\\x1B\\x7F\\x1F"},
        // GBK characters, a trail byte equal to a backslash included, stay as they are.
        {"\xC7\xE5\xB6\x5C \\x41", "\xC7\xE5\xB6\x5C \\x41"},
    };
    for (const auto& [value, shown] : values)
        EXPECT_EQ(line_at(when, "%s", value.c_str()), stamp + shown + "\r\n");
    EXPECT_EQ(line_at(when, "error:%s\n", "bad\n"), stamp + "error:bad\\x0A\n\r\n");
}

TEST(Log, LongLinesAreNotCut) {
    ManualClock clock;
    CaptureLog log{clock};
    const std::string long_text(5000, 'x');
    log_message(log, "%s", long_text.c_str());
    EXPECT_EQ(log.messages()[0], long_text);
}

// A sink that keeps the writer waiting until the test opens it, as a paused terminal or a
// stuck pipe would, and keeps what reached it. Shared, so that a writer left behind at a
// stop still finds it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts the writes begun, raised before the wait on open, so a test can tell a writer held
    // inside the sink from a line still in the queue.
    int entered = 0;
    std::vector<std::string> written;

    // Waits (generously) until `done` holds; false when it never does.
    template <typename DONE>
    bool wait_until(DONE done) {
        std::unique_lock lock(mutex);
        // The predicate runs with the mutex held, so it may read the fields directly but must not
        // call set_open or wait_until, which lock the same non-recursive mutex.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(*this); });
    }
    void set_open(bool now_open) {
        const std::lock_guard lock(mutex);
        open = now_open;
        changed.notify_all();
    }
};

class GatedSink final : public LogSink {
public:
    explicit GatedSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    void write(std::string_view bytes) override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->entered;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [this] { return gate_->open; });
        gate_->written.emplace_back(bytes);
        gate_->changed.notify_all();
    }

private:
    std::shared_ptr<Gate> gate_;
};

// Borrows CaptureLog to strip the stamps: the lines are put in as if they had been logged, and
// messages() gives back the text alone.
std::vector<std::string> without_stamps(const std::vector<std::string>& lines) {
    ManualClock clock;
    CaptureLog shown{clock};
    shown.writes = lines;
    return shown.messages();
}

std::vector<std::string> numbered_lines(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

TEST(StdoutLog, AStuckReaderNeverHoldsTheCallerAndWhatDidNotFitIsCounted) {
    // Room for four lines, by count or by bytes (every line here takes 33).
    const LogQueueLimits limits[] = {{.lines = 4, .bytes = 1 << 20, .stop_wait_ms = 20000},
                                     {.lines = 100, .bytes = 4 * 33, .stop_wait_ms = 20000}};
    for (const LogQueueLimits& limit : limits) {
        SCOPED_TRACE(limit.lines);
        ManualClock clock;
        const auto gate = std::make_shared<Gate>();
        StdoutLog log{clock, LogEncoding::gbk, std::make_unique<GatedSink>(gate), limit};
        // Whatever the writer has taken counts until the sink has it, so which lines get in
        // does not depend on when the writer wakes.
        auto logging = std::async(std::launch::async, [&log] {
            for (int i = 0; i < 10; ++i) log_message(log, "line %d", i);
        });
        const bool returned =
            logging.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Opened before the assertion, not after: a failed ASSERT_TRUE returns from the test, and
        // the destructor of a future from std::async waits for its task, which could stay blocked
        // behind the shut gate.
        gate->set_open(true);
        ASSERT_TRUE(returned) << "the log blocked its caller while the sink was stuck";
        ASSERT_TRUE(log.flush(20000));
        // No report of the loss yet, though six of the ten lines were dropped: it comes out ahead
        // of the next line that gets in.
        EXPECT_EQ(without_stamps(gate->written), numbered_lines(0, 4));

        log_message(log, "after");
        ASSERT_TRUE(log.flush(20000));
        std::vector<std::string> expected = numbered_lines(0, 4);
        expected.push_back(format_text(TXT_LOG_LINES_DROPPED, 6ULL));
        expected.push_back("after");
        EXPECT_EQ(without_stamps(gate->written), expected);
    }
}

TEST(StdoutLog, StopWritesWhatIsQueuedInOrderButDoesNotWaitForeverOnAStuckReader) {
    ManualClock clock;
    {
        const auto gate = std::make_shared<Gate>();
        gate->open = true;
        {
            StdoutLog log{clock, LogEncoding::gbk, std::make_unique<GatedSink>(gate)};
            log.write("banner\r\n");
            for (int i = 0; i < 100; ++i) log_message(log, "line %d", i);
        }
        ASSERT_EQ(gate->written.size(), 101u);
        EXPECT_EQ(gate->written.front(), "banner\r\n");
        EXPECT_EQ(without_stamps({gate->written.begin() + 1, gate->written.end()}),
                  numbered_lines(0, 100));
    }
    const auto gate = std::make_shared<Gate>();
    auto log =
        std::make_unique<StdoutLog>(clock, LogEncoding::gbk, std::make_unique<GatedSink>(gate),
                                    LogQueueLimits{.stop_wait_ms = 50});
    log_message(*log, "stuck");
    // Makes sure the writer is already held inside the sink, so that the stop meets a write in
    // progress and not just a queued line.
    ASSERT_TRUE(gate->wait_until([](const Gate& g) { return g.entered == 1; }));
    auto stopping = std::async(std::launch::async, [&log] { log.reset(); });
    const bool stopped = stopping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate->set_open(true); // lets the writer left behind finish
    EXPECT_TRUE(stopped) << "the stop waited for a reader that takes nothing";
}

// Where a process limit leaves no room for a thread, the log still writes, on the caller,
// and a reader that does not keep up costs the caller one short wait, not one per line.
class TimedSink final : public LogSink {
public:
    void write(std::string_view bytes) override { lines.emplace_back(bytes); }
    // Records the limit of every attempt, refused ones too, so the test can see how long the log
    // was ready to wait.
    bool write_within(std::string_view bytes, std::uint32_t limit_ms) override {
        waits.push_back(limit_ms);
        if (!taking) return false;
        lines.emplace_back(bytes);
        return true;
    }
    bool taking = true;
    std::vector<std::string> lines;
    std::vector<std::uint32_t> waits;
};

TEST(StdoutLog, WithoutAThreadLinesAreWrittenByTheCallerWithinABoundedWait) {
    ManualClock clock;
    auto owned = std::make_unique<TimedSink>();
    TimedSink& sink = *owned;
    const auto no_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    StdoutLog log(clock, LogEncoding::gbk, std::move(owned), {}, no_thread);
    EXPECT_TRUE(log.writes_on_caller());
    // The log announces the fallback at once, and that line goes through write_within too, so it
    // accounts for the first entry of waits.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("Log: no thread can be started"), std::string::npos);
    log_message(log, "one");
    sink.taking = false;
    log_message(log, "lost");
    log_message(log, "lost too");
    EXPECT_EQ(log.dropped_lines(), 2u);
    // One limit for each line: the notice, "one" and "lost" get the full wait. "lost" uses it up
    // in vain, so "lost too" is offered with 0.
    EXPECT_EQ(sink.waits,
              (std::vector<std::uint32_t>{budget::log_direct_wait_ms, budget::log_direct_wait_ms,
                                          budget::log_direct_wait_ms, 0}))
        << "once the reader is stuck, no more waiting";
    sink.taking = true;
    log_message(log, "back");
    EXPECT_TRUE(log.flush(0));
    // The manual clock has not moved since the lines were logged, so one time serves for all of
    // them.
    const platform::LocalTime at = clock.local_now();
    EXPECT_EQ(
        std::vector<std::string>(sink.lines.begin() + 1, sink.lines.end()),
        (std::vector<std::string>{line_at(at, "one"), line_at(at, TXT_LOG_LINES_DROPPED, 2ULL),
                                  line_at(at, "back")}));
}

TEST(StdoutLog, Utf8OutputIsConvertedOnTheWayOut) {
    ManualClock clock;
    const auto gate = std::make_shared<Gate>();
    gate->open = true;
    {
        StdoutLog log{clock, LogEncoding::utf8, std::make_unique<GatedSink>(gate)};
        log_message(log, TXT_CLEANUP);
    }
    ASSERT_EQ(gate->written.size(), 1u);
    EXPECT_EQ(gate->written[0], "14/12/2026-17:36:08:123> \xE6\xB8\x85\xE7\x90\x86...\r\n");
}

// 0x80 is one GBK byte and three UTF-8 bytes: a line of them outgrows twice its size.
TEST(StdoutLog, Utf8LinesThatGrowInConversionKeepTheirLineEnd) {
    ManualClock clock;
    const auto gate = std::make_shared<Gate>();
    gate->open = true;
    // With stamp, message text and line end, the line is 275 bytes in GBK and 675 in UTF-8, where
    // twice its size would be 550.
    const std::string euros(200, '\x80');
    {
        StdoutLog log{clock, LogEncoding::utf8, std::make_unique<GatedSink>(gate)};
        log_message(log, TXT_LOG_ENCODING_UNKNOWN, euros.c_str(), "x");
        log_message(log, TXT_CLEANUP);
    }
    std::string utf8_euros;
    for (int i = 0; i < 200; ++i) utf8_euros += "\xE2\x82\xAC";
    ASSERT_EQ(gate->written.size(), 2u);
    EXPECT_EQ(gate->written[0], "14/12/2026-17:36:08:123> " + utf8_euros +
                                    "=x: unknown log encoding (utf-8 or gbk), ignored\r\n");
    EXPECT_EQ(gate->written[1], "14/12/2026-17:36:08:123> \xE6\xB8\x85\xE7\x90\x86...\r\n");
}

TEST(SourceLog, ASourceGetsABurstThenOneLineARefillAndHearsWhatWasLeftOut) {
    ManualClock clock{5000};
    CaptureLog out{clock};
    SourceLog log{out, "session 7", 3};
    for (int i = 0; i < 10; ++i) log_message(log, "line %d", i);
    EXPECT_EQ(out.messages(), numbered_lines(0, 3));

    clock.advance(budget::log_line_refill_ms - 1);
    log_message(log, "not yet");
    clock.advance(1);
    log_message(log, "refilled");
    std::vector<std::string> expected = numbered_lines(0, 3);
    // One refill pays for one line, yet two come out: the report is not charged to the source.
    expected.push_back(format_text(TXT_LOG_LINES_LEFT_OUT, 8ULL, "session 7"));
    expected.push_back("refilled");
    EXPECT_EQ(out.messages(), expected);

    // A long quiet refills the burst, no more.
    clock.advance(100 * budget::log_line_refill_ms);
    out.clear();
    for (int i = 0; i < 5; ++i) log_message(log, "line %d", i);
    log.report_left_out();
    expected = numbered_lines(0, 3);
    expected.push_back(format_text(TXT_LOG_LINES_LEFT_OUT, 2ULL, "session 7"));
    EXPECT_EQ(out.messages(), expected);
    log.report_left_out();
    EXPECT_EQ(out.messages().size(), expected.size()) << "reported once";
}

TEST(AddressLog, EachAddressHasItsOwnBucketAndTheTableStaysBounded) {
    ManualClock clock{5000};
    CaptureLog out{clock};
    AddressLog log{out, 2};
    const auto a = platform::NetAddress::from_ipv4(127, 0, 0, 2, 1000);
    const auto b = platform::NetAddress::from_ipv4(127, 0, 0, 3, 1000);
    for (int i = 0; i < 5; ++i) log_message(log.from(a), "a %d", i);
    log_message(log.from(b), "b");
    EXPECT_EQ(out.messages(), (std::vector<std::string>{"a 0", "a 1", "b"}));

    // Every other address logging pushes `a` out of the table, which reports what it left out.
    out.clear();
    // As many new addresses as the table holds, so both a and b must go. The high and low byte of
    // i keep the addresses distinct.
    for (std::uint32_t i = 0; i < budget::log_addresses_tracked; ++i) {
        clock.advance(1);
        log_message(
            log.from(platform::NetAddress::from_ipv4(127, 1, static_cast<std::uint8_t>(i >> 8),
                                                     static_cast<std::uint8_t>(i), 1)),
            "other");
    }
    const std::string a_left_out = format_text(
        TXT_LOG_LINES_LEFT_OUT, 3ULL, format_text(TXT_LOG_SOURCE_ADDRESS, "127.0.0.2").c_str());
    const auto shown = out.messages();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), a_left_out), 1);
    // One line for each new address and the one report: b had nothing left out, so it goes without
    // a word.
    EXPECT_EQ(shown.size(), budget::log_addresses_tracked + 1);
}

} // namespace
