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

using REPLY = LOCAL_HTTP_SERVER::REPLY;
using STATE = ZEMBROLA_ANNOUNCEMENT::STATE;

ANNOUNCE_REPORT sample_report() {
    ANNOUNCE_REPORT r;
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

std::string queue_text(const BYTE_QUEUE& queue) {
    return std::string(reinterpret_cast<const char*>(queue.data()), queue.length());
}

void append(BYTE_QUEUE& queue, std::string_view text) {
    queue.append(text.data(), std::ptrdiff_t(text.size()));
}

struct ANNOUNCE_TEST {
    ZEMBROLA_MANUAL_CLOCK clock{5000};
    CAPTURE_LOG log{clock};
    BYTE_QUEUE started_games;
    int reports_made = 0;

    // Steps with short real pauses (the local server is another thread) until the
    // announcement reaches `wanted`, for at most five seconds.
    bool step_until(ZEMBROLA_ANNOUNCEMENT& a, STATE wanted) {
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
    EXPECT_EQ(build_announce_url("master.example", sample_report(), "www.example.org"),
              "master.example/touch_server.php?servername=My+Server+%31&port=27888&nbusers=3"
              "&maxconn=32&version=1.01&nbgames=2&location=%B1%B1%BE%A9"
              "&ip=%31%30%2E%30%2E%30%2E%31&url=www.example.org");
    EXPECT_EQ(build_waiting_games_header(sample_report().waiting_games),
              "Zembrola-wgames: 7|Room|ann|emu 0.1|2|9|\xd3\xce|bo|emu|1|");
    EXPECT_EQ(build_waiting_games_header({}), "Zembrola-wgames: ");
    EXPECT_EQ(build_started_games_header("a|b|"), "Zembrola-games: a|b|");
    EXPECT_EQ(build_started_games_header(""), "Zembrola-games: ");
}

TEST(Announcement, SuccessReportsAndRemovesOnlyTheNamesItCarried) {
    LOCAL_HTTP_SERVER server([](const std::string&) { return REPLY{"HTTP/1.0 200 OK\r\n\r\n"}; });
    ANNOUNCE_TEST t;
    append(t.started_games, "Room A|Room B|");
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7),
                            "www.example.org");
    EXPECT_EQ(a.state(), STATE::start);
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), STATE::waiting);
    append(t.started_games, "Late|"); // started while the request is under way
    ASSERT_TRUE(t.step_until(a, STATE::finishing));
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), STATE::idle);

    EXPECT_EQ(queue_text(t.started_games), "Late|");
    EXPECT_EQ(t.log.messages(), (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_DONE}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /touch_server.php?servername=My+Server+%31&port=27888&nbusers=3&maxconn=32"
              "&version=1.01&nbgames=2&location=%B1%B1%BE%A9&ip=%31%30%2E%30%2E%30%2E%31"
              "&url=www.example.org HTTP/1.0\r\n"
              "Host:127.0.0.1\r\n"
              "Zembrola-games: Room A|Room B|\r\n"
              "Zembrola-wgames: 7|Room|ann|emu 0.1|2|9|\xd3\xce|bo|emu|1|\r\n"
              "\r\n");
}

TEST(Announcement, NamesThatGaveWayDuringTheRequestAreNotRemovedTwice) {
    LOCAL_HTTP_SERVER server([](const std::string&) { return REPLY{"HTTP/1.0 200 OK\r\n\r\n"}; });
    ANNOUNCE_TEST t;
    append(t.started_games, "Room A|Room B|");
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7),
                            "www.example.org");
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), STATE::waiting);
    // While the request is under way the queue is full: the oldest name gives way to new ones.
    t.started_games.consume_front(std::string_view("Room A|").size());
    append(t.started_games, "Late 1|Late 2|");
    ASSERT_TRUE(t.step_until(a, STATE::finishing));

    EXPECT_EQ(queue_text(t.started_games), "Late 1|Late 2|");
}

TEST(Announcement, FailureKeepsTheNamesAndAHeaderWithALineBreakIsDropped) {
    LOCAL_HTTP_SERVER server([](const std::string&) { return REPLY{"HTTP/1.0 503 Busy\r\n\r\n"}; });
    ANNOUNCE_TEST t;
    append(t.started_games, "Bad\nName|");
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    ASSERT_TRUE(t.step_until(a, STATE::idle));
    EXPECT_EQ(queue_text(t.started_games), "Bad\nName|");
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START, format_text(TXT_ANNOUNCE_FAILED_STATUS,
                                                                        "HTTP/1.0 503 Busy")}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("Zembrola-games:"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("\r\nZembrola-wgames: 7|Room|"), std::string::npos);
    EXPECT_EQ(t.reports_made, 1);
}

TEST(Announcement, AMasterListThatClosesWithoutAStatusLineHasFailed) {
    LOCAL_HTTP_SERVER server([](const std::string&) { return REPLY{""}; });
    ANNOUNCE_TEST t;
    append(t.started_games, "Kept|");
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    ASSERT_TRUE(t.step_until(a, STATE::idle));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_FAILED_NO_STATUS}));
    EXPECT_EQ(queue_text(t.started_games), "Kept|");
}

TEST(Announcement, AMasterListThatNeverAnswersTimesOutAfterTenSeconds) {
    LOCAL_HTTP_SERVER server([](const std::string&) { return REPLY{"", false}; });
    ANNOUNCE_TEST t;
    t.clock.set(0xFFFFF000u); // the ten seconds straddle the wrap of the tick
    append(t.started_games, "Kept|");
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), STATE::waiting);
    for (int i = 0; i < 5000 && server.requests().empty(); ++i) {
        a.step(t.started_games, [] { return sample_report(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server.requests().size(), 1u);

    t.clock.advance(10000);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), STATE::waiting) << "exactly ten seconds is not yet too long";
    t.clock.advance(1);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), STATE::finishing);
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), STATE::idle);
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{TXT_ANNOUNCE_START,
                                        format_text(TXT_ANNOUNCE_TIMED_OUT_ANSWER, "127.0.0.1")}));
    EXPECT_EQ(queue_text(t.started_games), "Kept|");
}

TEST(Announcement, RearmStartsAgainOnlyFromIdle) {
    std::uint16_t closed_port; // a loopback port nobody listens on any more
    {
        LOCAL_HTTP_SERVER gone([](const std::string&) { return REPLY{}; });
        closed_port = gone.port();
    }
    const std::string closed_host = "127.0.0.1:" + std::to_string(closed_port);
    ANNOUNCE_TEST t;
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, closed_host, "u");
    a.rearm();
    EXPECT_EQ(a.state(), STATE::start);
    a.step(t.started_games, [] { return sample_report(); });
    ASSERT_EQ(a.state(), STATE::waiting);
    a.rearm();
    EXPECT_EQ(a.state(), STATE::waiting);
    ASSERT_TRUE(t.step_until(a, STATE::idle));
    a.rearm();
    EXPECT_EQ(a.state(), STATE::start);
    EXPECT_EQ(
        t.log.messages(),
        (std::vector<std::string>{TXT_ANNOUNCE_START, format_text(TXT_ANNOUNCE_FAILED_CONNECT,
                                                                  "127.0.0.1", int(closed_port))}));
}

TEST(Announcement, AnUnusableMasterListHostFailsOnTheNextStep) {
    ANNOUNCE_TEST t;
    ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, "127.0.0.1:http", "u");
    a.step(t.started_games, [] { return sample_report(); });
    a.step(t.started_games, [] { return sample_report(); });
    EXPECT_EQ(a.state(), STATE::finishing);
    const std::string url = build_announce_url("127.0.0.1:http", sample_report(), "u");
    EXPECT_TRUE(t.log.contains(format_text(TXT_ANNOUNCE_FAILED_URL, url.c_str())));
}

TEST(Announcement, AWholeAnswerIsASuccessWhateverItsLengthOrClose) {
    const std::string long_body(100 * 1024, 'x');
    struct CASE {
        const char* what;
        REPLY reply;
    };
    const CASE cases[] = {
        {"a long body, then the close", {"HTTP/1.0 200 OK\r\n\r\n" + long_body}},
        {"a short body of the length announced, held open",
         {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", false}},
        {"a long body of the length announced, held open",
         {"HTTP/1.0 200 OK\r\nContent-length:  102400\r\n\r\n" + long_body, false}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        LOCAL_HTTP_SERVER server([&c](const std::string&) { return c.reply; });
        ANNOUNCE_TEST t;
        append(t.started_games, "Started|");
        ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, nullptr, server.base_url().substr(7), "u");
        ASSERT_TRUE(t.step_until(a, STATE::idle));
        EXPECT_EQ(t.log.messages(),
                  (std::vector<std::string>{TXT_ANNOUNCE_START, TXT_ANNOUNCE_DONE}));
        EXPECT_EQ(queue_text(t.started_games), "") << "the started games were reported";
    }
}

TEST(Announcement, AFailureSaysWhy) {
    FAKE_NAME_SERVICE unknown_names; // knows no name
    FAKE_NAME_SERVICE stalled_names; // never answers
    stalled_names.hold();
    ZEMBROLA_RESOLVER unknown(4, unknown_names.lookups());
    ZEMBROLA_RESOLVER stalled(4, stalled_names.lookups());
    std::uint16_t closed_port;
    {
        LOCAL_HTTP_SERVER gone([](const std::string&) { return REPLY{}; });
        closed_port = gone.port();
    }
    LOCAL_HTTP_SERVER busy([](const std::string&) { return REPLY{"HTTP/1.0 503 Busy\r\n\r\n"}; });
    LOCAL_HTTP_SERVER nowhere(
        [](const std::string&) { return REPLY{"HTTP/1.0 302 Found\r\nServer: t\r\n\r\n"}; });
    LOCAL_HTTP_SERVER silent([](const std::string&) { return REPLY{""}; });
    LOCAL_HTTP_SERVER mute([](const std::string&) { return REPLY{"", false}; });
    LOCAL_HTTP_SERVER endless([](const std::string&) {
        return REPLY{"HTTP/1.0 200 OK\r\n\r\n" + std::string(budget::master_list_body + 1, 'x')};
    });
    const auto host = [](const LOCAL_HTTP_SERVER& s) { return s.base_url().substr(7); };

    struct CASE {
        const char* what;
        std::string master_host;
        ZEMBROLA_RESOLVER* resolver;
        std::string line;
        // For a time-out: what shows that the attempt has got as far as it will.
        std::function<bool()> stuck;
    };
    const CASE cases[] = {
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
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        ANNOUNCE_TEST t;
        append(t.started_games, "Kept|");
        ZEMBROLA_ANNOUNCEMENT a(t.clock, t.log, c.resolver, c.master_host, "u");
        if (c.stuck) {
            a.step(t.started_games, [] { return sample_report(); });
            for (int i = 0; i < 5000 && !c.stuck(); ++i) {
                a.step(t.started_games, [] { return sample_report(); });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(c.stuck());
            ASSERT_EQ(a.state(), STATE::waiting);
            t.clock.advance(ZEMBROLA_ANNOUNCEMENT::time_limit_ms + 1);
        }
        ASSERT_TRUE(t.step_until(a, STATE::idle));
        EXPECT_EQ(t.log.messages(), (std::vector<std::string>{TXT_ANNOUNCE_START, c.line}));
        EXPECT_EQ(queue_text(t.started_games), "Kept|");
    }
}

} // namespace
