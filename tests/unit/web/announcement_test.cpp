/*
 * Tests the announcement a server makes to a master list over HTTP, against a small local server
 * running on its own thread. An attempt moves from start through waiting and finishing to idle,
 * driven only by calls to step, which is handed the queue of started games and a function that
 * builds the report. Success removes the reported names from that queue; failure leaves them for a
 * later attempt. Time limits follow a manual clock, so real pauses only give the other threads
 * time to work and never use up the limit.
 */
#include "web/announcement.h"

#include "base/budgets.h"
#include "base/format_text.h"
#include "support/capture_log.h"
#include "support/fake_name_service.h"
#include "support/local_http_server.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <zembrola/texts.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using Reply = LocalHttpServer::Reply;
using State = Announcement::State;

// The values are picked for the encoders: a space and a digit in the server name, dots in the
// address, and bytes above 0x7F in the location and in one game name.
AnnounceReport sample_report() {
    AnnounceReport r;
    r.server_name = "My Server 1";
    r.port = 27888;
    r.users = 3;
    r.max_users = 32;
    r.games = 2;
    r.location = "\xb1\xb1\xbe\xa9"; // a GBK place name
    r.ip = "10.0.0.1";
    r.waiting_games = {{7, "Room", "ann", "emu 0.1", 2}, {9, "\xd3\xce", "bo", "emu", 1}};
    return r;
}

std::string queue_text(const ByteQueue& queue) {
    return std::string(reinterpret_cast<const char*>(queue.data()), queue.length());
}

void append(ByteQueue& queue, std::string_view text) {
    queue.append(text.data(), std::ptrdiff_t(text.size()));
}

// What an attempt needs besides the announcement itself. The clock comes first because the log is
// built from it, and the queue is shared between the test and the steps, so a test can change it
// while a request is under way.
struct AnnounceTest {
    ManualClock clock{5000};
    CaptureLog log{clock};
    ByteQueue started_games;
    // Counts how often the report function ran, which shows whether a report is built once per
    // attempt or on each step.
    int reports_made = 0;

    // Steps with short real pauses (the local server is another thread) until the
    // announcement reaches `wanted`, for at most five seconds.
    bool step_until(Announcement& a, State wanted) {
        // The state is checked before each step, so the loop stops right on `wanted` and takes no
        // step beyond it. That lets a test catch the finishing state, which a single further step
        // would turn into idle.
        for (int i = 0; i < 5000 && a.state() != wanted; ++i) {
            a.step(started_games, [this] {
                ++reports_made;
                return sample_report();
            });
            if (a.state() != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return a.state() == wanted;
    }
};

TEST(AnnounceRequest, UrlAndHeadersCarryTheReport) {
    // In the text fields letters stay, a space becomes '+' and digits, dots and high bytes become
    // %XX: "My Server 1" turns into My+Server+%31. The numbers, the version and the final url
    // value go in unchanged.
    EXPECT_EQ(build_announce_url("master.example", sample_report(), "www.example.org"),
              "master.example/touch_server.php?servername=My+Server+%31&port=27888&nbusers=3"
              "&maxconn=32&version=1.01&nbgames=2&location=%B1%B1%BE%A9"
              "&ip=%31%30%2E%30%2E%30%2E%31&url=www.example.org");
    // Each game contributes five fields, each closed by '|', so the list also ends with one.
    // Unlike in the URL, the bytes of the name are not escaped.
    EXPECT_EQ(build_waiting_games_header(sample_report().waiting_games),
              "Zembrola-wgames: 7|Room|ann|emu 0.1|2|9|\xd3\xce|bo|emu|1|");
    // Without games the header keeps its name and has an empty value.
    EXPECT_EQ(build_waiting_games_header({}), "Zembrola-wgames: ");
    EXPECT_EQ(build_started_games_header("a|b|"), "Zembrola-games: a|b|");
    EXPECT_EQ(build_started_games_header(""), "Zembrola-games: ");
}

TEST(Announcement, SuccessReportsAndRemovesOnlyTheNamesItCarried) {
    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    AnnounceTest t;
    append(t.started_games, "Room A|Room B|");
    Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "www.example.org");
    EXPECT_EQ(a.state(), State::start);
    // The first step builds the request from the names queued so far; what is appended after it
    // belongs to the next announcement.
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), State::waiting);
    append(t.started_games, "Late|"); // started while the request is under way
    ASSERT_TRUE(t.step_until(a, State::finishing));
    // The result is already settled in the finishing state; one more step cleans up and returns to
    // idle.
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), State::idle);

    EXPECT_EQ(queue_text(t.started_games), "Late|");
    EXPECT_EQ(t.log.messages(), (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_DONE}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /touch_server.php?servername=My+Server+%31&port=27888&nbusers=3&maxconn=32"
              "&version=1.01&nbgames=2&location=%B1%B1%BE%A9&ip=%31%30%2E%30%2E%30%2E%31"
              "&url=www.example.org HTTP/1.0\r\n"
              "Host:" +
                  server.base_url().substr(7) +
                  "\r\n"
                  "Zembrola-games: Room A|Room B|\r\n"
                  "Zembrola-wgames: 7|Room|ann|emu 0.1|2|9|\xd3\xce|bo|emu|1|\r\n"
                  "\r\n");
}

// The request carries 14 bytes of names, "Room A|Room B|". By the time it succeeds, "Room A|" has
// already left the queue, so only the 7 bytes of "Room B|" may still go. Removing the full 14
// would also take "Late 1|", a name that was never reported.
TEST(Announcement, NamesThatGaveWayDuringTheRequestAreNotRemovedTwice) {
    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    AnnounceTest t;
    append(t.started_games, "Room A|Room B|");
    Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "www.example.org");
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), State::waiting);
    // While the request is under way the queue is full: the oldest name gives way to new ones.
    t.started_games.consume_front(std::string_view("Room A|").size());
    append(t.started_games, "Late 1|Late 2|");
    // Stops at finishing, not idle: the reported names are gone by the time that state is reached.
    ASSERT_TRUE(t.step_until(a, State::finishing));

    EXPECT_EQ(queue_text(t.started_games), "Late 1|Late 2|");
}

TEST(Announcement, FailureKeepsTheNamesAndAHeaderWithALineBreakIsDropped) {
    LocalHttpServer server([](const std::string&) { return Reply{"HTTP/1.0 503 Busy\r\n\r\n"}; });
    AnnounceTest t;
    // A line break in a name would end the header early and let the rest pass as another header.
    // The whole started-games header is left out, while the request and its other header are still
    // sent.
    append(t.started_games, "Bad\nName|");
    Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    ASSERT_TRUE(t.step_until(a, State::idle));
    EXPECT_EQ(queue_text(t.started_games), "Bad\nName|");
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START, format_text(TXT_ANNOUNCE_FAILED_STATUS,
                                                                        "HTTP/1.0 503 Busy")}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("Zembrola-games:"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("\r\nZembrola-wgames: 7|Room|"), std::string::npos);
    // Many steps were handed the report function, yet one attempt calls it once.
    EXPECT_EQ(t.reports_made, 1);
}

TEST(Announcement, AMasterListThatClosesWithoutAStatusLineHasFailed) {
    // An empty reply followed by a close: the connection worked, but no status line came, which
    // has its own log text.
    LocalHttpServer server([](const std::string&) { return Reply{""}; });
    AnnounceTest t;
    append(t.started_games, "Kept|");
    Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    ASSERT_TRUE(t.step_until(a, State::idle));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_FAILED_NO_STATUS}));
    EXPECT_EQ(queue_text(t.started_games), "Kept|");
}

TEST(Announcement, AMasterListThatNeverAnswersTimesOutAfterTenSeconds) {
    // The false keeps the connection open after the empty reply, so only the clock can end the
    // attempt.
    LocalHttpServer server([](const std::string&) { return Reply{"", false}; });
    AnnounceTest t;
    // This tick is 4096 ms short of the 32-bit wrap; 10000 ms later it reads 5904. The elapsed
    // time must therefore come from an unsigned difference, not from comparing the two ticks.
    t.clock.set(0xFFFFF000u); // the ten seconds straddle the wrap of the tick
    append(t.started_games, "Kept|");
    Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), State::waiting);
    // The time-out text depends on how far the attempt got. Waiting until the server holds the
    // request makes sure it is the answer that is missing. The manual clock stands still
    // meanwhile.
    for (int i = 0; i < 5000 && server.requests().empty(); ++i) {
        a.step(t.started_games, [] { return sample_report(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.requests().size(), 1u);

    t.clock.advance(10000);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), State::waiting) << "exactly ten seconds is not yet too long";
    // The limit is exclusive: 10000 ms still waits, 10001 ms fails.
    t.clock.advance(1);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), State::finishing);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), State::idle);
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START,
                                        format_text(TXT_ANNOUNCE_TIMED_OUT_ANSWER, "127.0.0.1")}));
    EXPECT_EQ(queue_text(t.started_games), "Kept|");
}

TEST(Announcement, RearmStartsAgainOnlyFromIdle) {
    // A server is opened only to get a port number, then destroyed, so that a connection to that
    // port is refused.
    std::uint16_t closed_port; // a loopback port nobody listens on any more
    {
        LocalHttpServer gone([](const std::string&) { return Reply{}; });
        closed_port = gone.port();
    }
    const std::string closed_host = "127.0.0.1:" + std::to_string(closed_port);
    AnnounceTest t;
    Announcement a(t.clock, t.log, nullptr, closed_host, "u");
    a.rearm();
    EXPECT_EQ(a.state(), State::start);
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), State::waiting);
    // Ignored during an attempt: restarting here would drop the request under way.
    a.rearm();
    EXPECT_EQ(a.state(), State::waiting);
    ASSERT_TRUE(t.step_until(a, State::idle));
    // Only sets the state back to start. The log below still shows a single start line, because
    // the next attempt begins with the next step.
    a.rearm();
    EXPECT_EQ(a.state(), State::start);
    EXPECT_EQ(
        t.log.messages(),
        (std::vector<std::string>{TXT_ANNOUNCE_START, format_text(TXT_ANNOUNCE_FAILED_CONNECT,
                                                                  "127.0.0.1", int(closed_port))}));
}

TEST(Announcement, AnUnusableMasterListHostFailsOnTheNextStep) {
    AnnounceTest t;
    // The port is not a number, so the URL cannot be used. The first step still starts normally;
    // the failure shows on the second and logs the full URL.
    Announcement a(t.clock, t.log, nullptr, "127.0.0.1:http", "u");
    a.step(t.started_games, [] { return sample_report(); });
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), State::finishing);
    const std::string url = build_announce_url("127.0.0.1:http", sample_report(), "u");
    EXPECT_TRUE(t.log.contains(format_text(TXT_ANNOUNCE_FAILED_URL, url.c_str())));
}

TEST(Announcement, AWholeAnswerIsASuccessWhateverItsLengthOrClose) {
    // 100 * 1024 is 102400, the length announced in the last case below.
    const std::string long_body(100 * 1024, 'x');
    struct Case {
        const char* what;
        Reply reply;
    };
    // An answer is complete either at the close or once the announced number of body bytes has
    // come. The held-open cases can succeed only by counting. The last one also spells the header
    // with a small 'l' and puts two spaces before the value.
    const Case cases[] = {
        {"a long body, then the close", {"HTTP/1.0 200 OK\r\n\r\n" + long_body}},
        {"a short body of the length announced, held open",
         {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false}},
        {"a long body of the length announced, held open",
         {"HTTP/1.0 200 OK\r\nContent-length:  102400\r\n\r\n" + long_body, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server([&c](const std::string&) { return c.reply; });
        AnnounceTest t;
        append(t.started_games, "Started|");
        Announcement a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
        // The clock never advances, so no case can end through the time limit.
        ASSERT_TRUE(t.step_until(a, State::idle));
        EXPECT_EQ(t.log.messages(),
                  (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_DONE}));
        EXPECT_EQ(queue_text(t.started_games), "") << "the started games were reported";
    }
}

TEST(Announcement, AFailureSaysWhy) {
    // The name services are declared before the resolvers that use their look-ups, so they are
    // destroyed after them.
    FakeNameService unknown_names; // knows no name
    FakeNameService stalled_names; // never answers
    stalled_names.hold();
    Resolver unknown(4, unknown_names.lookups());
    Resolver stalled(4, stalled_names.lookups());
    std::uint16_t closed_port;
    {
        LocalHttpServer gone([](const std::string&) { return Reply{}; });
        closed_port = gone.port();
    }
    LocalHttpServer busy([](const std::string&) { return Reply{"HTTP/1.0 503 Busy\r\n\r\n"}; });
    // A redirect without a Location header cannot be followed and is reported like a refusing
    // status.
    LocalHttpServer nowhere(
        [](const std::string&) { return Reply{"HTTP/1.0 302 Found\r\nServer: t\r\n\r\n"}; });
    LocalHttpServer silent([](const std::string&) { return Reply{""}; });
    LocalHttpServer mute([](const std::string&) { return Reply{"", false}; });
    // The body is one byte over the budget, the smallest size that must be refused.
    LocalHttpServer endless([](const std::string&) {
        return Reply{"HTTP/1.0 200 OK\r\n\r\n" + std::string(budget::master_list_body + 1, 'x')};
    });
    const auto host = [](const LocalHttpServer& s) { return s.base_url().substr(7); };

    // One way to fail and the exact log line it must leave. An empty `stuck` marks a case that
    // fails by itself, without the clock moving.
    struct Case {
        const char* what;
        std::string master_host;
        Resolver* resolver;
        std::string line;
        // For a time-out: what shows that the attempt has got as far as it will.
        std::function<bool()> stuck;
    };
    const Case cases[] = {
        {"name unknown", "nowhere.example", &unknown,
         format_text(TXT_ANNOUNCE_FAILED_LOOKUP, "nowhere.example"), nullptr},
        {"name server silent", "stalled.example", &stalled,
         format_text(TXT_ANNOUNCE_TIMED_OUT_LOOKUP, "stalled.example"),
         [&] { return stalled_names.forward_calls() > 0; }},
        {"connection refused", "127.0.0.1:" + std::to_string(closed_port), nullptr,
         format_text(TXT_ANNOUNCE_FAILED_CONNECT, "127.0.0.1", int(closed_port)), nullptr},
        {"refusing status", host(busy), nullptr,
         format_text(TXT_ANNOUNCE_FAILED_STATUS, "HTTP/1.0 503 Busy"), nullptr},
        {"redirect without a target", host(nowhere), nullptr,
         format_text(TXT_ANNOUNCE_FAILED_STATUS, "HTTP/1.0 302 Found"), nullptr},
        {"closed without an answer", host(silent), nullptr, TXT_ANNOUNCE_FAILED_NO_STATUS, nullptr},
        {"no answer at all", host(mute), nullptr,
         format_text(TXT_ANNOUNCE_TIMED_OUT_ANSWER, "127.0.0.1"),
         [&] { return !mute.requests().empty(); }},
        {"endless body", host(endless), nullptr,
         format_text(TXT_ANNOUNCE_FAILED_TOO_LONG, unsigned(budget::master_list_body)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnnounceTest t;
        append(t.started_games, "Kept|");
        Announcement a(t.clock, t.log, c.resolver, c.master_host, "u");
        // Time-outs need the attempt brought to the intended stage before the clock jumps; moved
        // too early, it could report another stage than the one in `line`.
        if (c.stuck) {
            a.step(t.started_games, [] { return sample_report(); });
            for (int i = 0; i < 5000 && !c.stuck(); ++i) {
                a.step(t.started_games, [] { return sample_report(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(c.stuck());
            ASSERT_EQ(a.state(), State::waiting);
            // One millisecond past the limit, as exactly the limit does not count as too long.
            t.clock.advance(Announcement::time_limit_ms + 1);
        }
        ASSERT_TRUE(t.step_until(a, State::idle));
        // Comparing the whole log also shows that a failure is reported once, with no second line
        // from the clean-up.
        EXPECT_EQ(t.log.messages(), (std::vector<std::string>{TXT_ANNOUNCE_START, c.line}));
        EXPECT_EQ(queue_text(t.started_games), "Kept|");
    }
}

} // namespace
