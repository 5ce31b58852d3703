// The JSON page and the metrics page: their text, and a server in this process answering
// them with what happened to it. A real JSON parser reads every JSON page.
#include "app/web_service.h"

#include "app/metrics_report.h"
#include "base/budgets.h"
#include "base/format_text.h"
#include "support/browser_client.h"
#include "support/command.h"
#include "support/process.h"
#include "support/raw_peer.h"
#include "support/test_server.h"
#include "web/json_page.h"
#include "web/metrics_page.h"
#include "web/page_text.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace zembrola;
using namespace zembrola::test_support;
using namespace std::chrono_literals;

namespace {

// A fixed path: the tests that parse a page skip when nothing is found there, instead of failing.
const std::filesystem::path python = "/usr/bin/python3";

// The parser is the Linux python3; a Windows build of the tests hands it paths it cannot
// open, and the page's text is the same on both.
bool python_usable() {
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists(python);
#endif
}

// Reads the page as strict UTF-8 JSON and prints what `expression` (of the parsed `d`) gives,
// as ASCII JSON; the parser's complaint when the page is not JSON.
std::string parsed(const std::string& page, const std::string& expression) {
    TempDir dir;
    dir.write_file("page.json", page);
    const CommandResult got =
        run_command({python.string(), "-c",
                     "import json, sys\n"
                     "d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
                     "print(json.dumps(" +
                         expression + "))",
                     (dir.path() / "page.json").string()},
                    10s, CommandOptions{{}, true});
    // The output keeps the line end that print adds, so an exact comparison has to end in "\n". A
    // failure comes back as text, which makes the caller's comparison fail with the parser's
    // complaint in its message.
    return got.exit_code == 0 ? got.output : "parse failed: " + got.errors;
}

TEST(JsonText, QuotesBackslashesAndControlBytesAreEscapedAndBadUtf8Replaced) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string_view("\x01\n\x1f\x7f\0", 5), "\"\\u0001\\u000a\\u001f\\u007f\\u0000\""},
        {"\xE5\xBC\xA0\xF0\x9F\x98\x80", "\"\xE5\xBC\xA0\xF0\x9F\x98\x80\""},
        {"\x80x", "\"\xEF\xBF\xBDx\""},                               // a lone continuation byte
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // an overlong slash
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"\xE5\xBC", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // cut short at the end
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xFF", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << testing::PrintToString(std::string(c.in));
    }
}

TEST(JsonText, AFullServerStaysWithinTheBudgetAndSaysWhatWasCut) {
    if (!python_usable()) GTEST_SKIP() << "no " << python << " to parse the page with";
    PageSnapshot s;
    // Every name escapes to six times its bytes.
    for (int i = 0; i < 3000; ++i) {
        // A name of 31 bytes grows to 186 and the emulator's 127 quotes to 254, so the users'
        // texts alone would need 3000 * 440 = 1,320,000 bytes uncut.
        s.users.push_back({std::string(31, '\x01'), std::string(127, '"'), "LAN", "Idle"});
        // 127 bytes become 762 here, or 2,286,000 bytes for the titles of all 3000 games.
        s.games.push_back({std::string(127, '\x02'), 1, 2, "Wait"});
    }
    const std::string page = build_json_page(s);
    EXPECT_LE(page.size(), budget::json_page);
    // Only the four counts are asked for. A page cut in the middle of a row would not parse, and
    // the complaint would then fail the sscanf below.
    const std::string counts = parsed(page, "[len(d['users']), d['users_left_out'], "
                                            "len(d['games']), d['games_left_out']]");
    int users = 0, users_left_out = 0, games = 0, games_left_out = 0;
    ASSERT_EQ(std::sscanf(counts.c_str(), "[%d, %d, %d, %d]", &users, &users_left_out, &games,
                          &games_left_out),
              4)
        << counts;
    // Both lists must keep some rows: a long list of users may not push out the games altogether,
    // nor the other way round.
    EXPECT_GT(users, 0);
    EXPECT_GT(games, 0);
    // Every row is either shown or counted as left out; none may vanish silently.
    EXPECT_EQ(users + users_left_out, 3000);
    EXPECT_EQ(games + games_left_out, 3000);
}

// The value is a whole number of the smallest unit and `decimals` says how many of its digits
// stand behind the point. Zeros at the end go, and the point with them when nothing is left behind
// it: 1500 with 3 gives 1.5, 1000000 with 6 gives 1. Zeros in front are filled in, as in 17 with
// 3, which gives 0.017.
TEST(MetricsText, DecimalsAreExact) {
    const struct {
        std::uint64_t value;
        int decimals;
        const char* text;
    } cases[] = {{0, 6, "0"},       {100, 6, "0.0001"}, {1500, 3, "1.5"},
                 {1000000, 6, "1"}, {17, 3, "0.017"},   {123456789, 6, "123.456789"},
                 {42, 0, "42"}};
    for (const auto& c : cases) EXPECT_EQ(decimal_text(c.value, c.decimals), c.text);
}

TEST(MetricsText, HistogramBucketsAreCumulativeUpToInfinity) {
    // The bounds are inclusive and in the unit of the observed values; the 3 passed to histogram()
    // moves the point by three places, so 5 is printed as 0.005.
    CountHistogram histogram{5, 10, 100};
    // 1 and 5 land in the first bucket (2), 6 and 10 in the second (4 so far), 11 in the third
    // (5), and 5000 lies past the last bound and shows only in +Inf (6). The sum is 5033, printed
    // as 5.033.
    for (const std::uint64_t value : {1, 5, 6, 10, 11, 5000}) histogram.observe(value);
    MetricsText text;
    text.histogram("x_seconds", "How long.", histogram, 3);
    EXPECT_EQ(text.text(), "# HELP x_seconds How long.\n"
                           "# TYPE x_seconds histogram\n"
                           "x_seconds_bucket{le=\"0.005\"} 2\n"
                           "x_seconds_bucket{le=\"0.01\"} 4\n"
                           "x_seconds_bucket{le=\"0.1\"} 5\n"
                           "x_seconds_bucket{le=\"+Inf\"} 6\n"
                           "x_seconds_sum 5.033\n"
                           "x_seconds_count 6\n");
}

// Runs a whole server in the test's own process and asks it for pages over a real connection.
// GoogleTest builds a new fixture for each test, so the counters of one test do not carry over
// into the next.
struct Monitored : testing::Test {
    TestServer t;

    // The body, after checking the head names `content_type`.
    std::string fetch(std::string_view target, std::string_view content_type) {
        BrowserClient browser(static_cast<std::uint16_t>(t.server.status_page->local_port()));
        EXPECT_TRUE(browser.connected());
        browser.send("GET " + std::string(target) + " HTTP/1.0\r\n\r\n");
        // The server works in this same process, so the callback pumps it while the browser waits.
        // The request is HTTP/1.0 and the body is taken to end where the connection closes.
        EXPECT_TRUE(browser.read_until_closed([this] { t.pump(); }));
        const std::string& got = browser.received();
        const std::size_t head_end = got.find("\r\n\r\n");
        EXPECT_NE(head_end, std::string::npos) << got;
        // The line ends on both sides make this a match of the whole header line: "text/plain"
        // does not match a line that goes on with a charset. The searched part stops before the
        // blank line, so a Content-type that came last in the head would lack its "\r\n" here and
        // not be found.
        EXPECT_NE(
            got.substr(0, head_end).find("\r\nContent-type:" + std::string(content_type) + "\r\n"),
            std::string::npos)
            << got;
        // Without this test npos + 4 would wrap round to 3 and hand back part of the head as the
        // body. The EXPECT above lets the test run on, so the case does reach this line.
        return head_end == std::string::npos ? std::string() : got.substr(head_end + 4);
    }
    // The version and charset set this type apart from the plain "text/plain" of the menu, so the
    // check in fetch also tells which page has answered.
    std::string metrics_at(std::string_view target) {
        return fetch(target, "text/plain; version=0.0.4; charset=utf-8");
    }
    std::string metrics() { return metrics_at("/metrics"); }
};

// Names arrive as GBK bytes and must leave as UTF-8. D5 C5 becomes U+5F20 and C8 FD becomes
// U+4E09, the quote and the control byte between them are escaped, and the lone bytes 81 and FF
// each turn into a question mark.
TEST_F(Monitored, TheJsonPageCarriesTheStatusPageContentAsUtf8) {
    if (!python_usable()) GTEST_SKIP() << "no " << python << " to parse the page with";
    ProtocolClient zhang(2), li(3);
    // 张"<SOH>三, a lead byte cut short, and a byte no GBK text holds.
    t.log_in(zhang, "\xD5\xC5\"\x01\xC8\xFD", 2, "emu\x81");
    t.log_in(li, "li", 1, "\xFF");
    // Opening a game makes zhang its owner and first player, so his row carries the game's id
    // while li's has null. His own status remains Idle as long as the game waits.
    t.create_game(zhang, "\xB7\xBF\xBC\xE4 \\1"); // 房间 \1
    const std::string page = fetch("/?page=json", "application/json; charset=utf-8");
    // The ids are read from the server, so the expected text does not depend on how it hands them
    // out.
    const std::uint32_t zhang_id = t.user_of(zhang)->id;
    const std::uint32_t li_id = t.user_of(li)->id;
    const std::uint32_t game_id = t.server.games[0]->id;
    // Python keeps the keys in the order in which it read them, so this comparison also fixes the
    // order of the fields within a row.
    EXPECT_EQ(parsed(page, "[d['server_name'], d['uptime_ms'], d['users'], d['games'], "
                           "d['users_left_out'], d['games_left_out']]"),
              "[\"Parvo Zembrola\", 1000000, [{\"id\": " + std::to_string(zhang_id) +
                  ", \"name\": \"\\u5f20\\\"\\u0001\\u4e09\", \"emulator\": \"emu?\", "
                  "\"ping_ms\": 0, \"connection_type\": \"Excellent\", \"status\": \"Idle\", "
                  "\"game\": " +
                  std::to_string(game_id) + "}, {\"id\": " + std::to_string(li_id) +
                  ", \"name\": \"li\", \"emulator\": \"?\", \"ping_ms\": 0, "
                  "\"connection_type\": \"LAN\", \"status\": \"Idle\", \"game\": null}], "
                  "[{\"id\": " +
                  std::to_string(game_id) +
                  ", \"title\": \"\\u623f\\u95f4 \\\\1\", \"emulator\": \"emu?\", \"owner\": "
                  "\"\\u5f20\\\"\\u0001\\u4e09\", \"players\": 1, \"capacity\": 8, "
                  "\"status\": \"Wait\"}], 0, 0]\n");
}

TEST_F(Monitored, TheMetricsPageCountsWhatHappened) {
    // The room ban below goes by address, so ann and bob need addresses of their own.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    ProtocolClient ann(2), bob(3), old(4);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    // This client gets no further than its hello. It accounts for the one wrong_version refusal
    // and must not be left among the logins in flight.
    EXPECT_EQ(t.hello(old, "HELLO0.82"), "VER");
    t.create_game(ann, "room");
    t.join_game(bob, t.server.games[0]->id);
    // Three kicks ban bob's address from the room.
    for (int kick = 0; kick < 3; ++kick) {
        t.send(ann, wire::KICK_USER, {},
               wire::FieldWriter().u16(static_cast<std::uint16_t>(t.user_of(bob)->id)));
        t.clock.advance(4000); // clear of the join flood window
        // Bob is in the room for each of the three kicks: he joined once before the loop and comes
        // back after the first and the second. After the third the ban stands, so he does not try
        // again.
        if (kick < 2) t.join_game(bob, t.server.games[0]->id);
    }
    (void)metrics();
    // The second fetch of the page. It has to report 2, so a page counts its own delivery as well.
    const std::string page = metrics();
    // The line ends around each entry pin the whole line; without the last one, "2" would also
    // match 20. The start time is left open at its end because only its presence matters here.
    for (const char* line :
         {"\nzembrola_users 2\n", "\nzembrola_logins_in_flight 0\n",
          "\nzembrola_games{status=\"wait\"} 1\n", "\nzembrola_games{status=\"playing\"} 0\n",
          "\nzembrola_login_refusals_total{reason=\"wrong_version\"} 1\n",
          "\nzembrola_login_refusals_total{reason=\"server_full\"} 0\n",
          "\nzembrola_kicks_total{by=\"game_owner\"} 3\n",
          "\nzembrola_offences_total{kind=\"game_kick\"} 3\n",
          "\nzembrola_bans_total{kind=\"game\"} 1\n",
          "\nzembrola_browsers_served_total{page=\"metrics\"} 2\n",
          "\nzembrola_browsers_served_total{page=\"status\"} 0\n",
          "\nzembrola_process_start_time_seconds "}) {
        EXPECT_NE(page.find(line), std::string::npos) << line << page;
    }
}

// Monitoring tools write the path of the metrics page as they like; only the page itself
// answers to it.
TEST_F(Monitored, TheMetricsPathIsFoundInAnyCaseWithATrailingSlashOrInAbsoluteForm) {
    const std::string port = std::to_string(t.server.status_page->local_port());
    // Upper case, repeated slashes at the end, a query behind them and a scheme with a host in
    // front all have to lead to the same page.
    for (const std::string& target : std::vector<std::string>{
             "/metrics/", "/METRICS", "/Metrics//?x=1", "http://127.0.0.1:" + port + "/metrics",
             "HTTP://localhost/metrics/", "https://x/metrics"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(metrics_at(target).starts_with("# HELP zembrola_users "));
    }
    // Near misses: a longer word, a deeper path, an absolute address without a path, a host that
    // happens to be called metrics, and the word as a second path element. They are answered with
    // the menu, not with an error.
    for (const std::string& target :
         std::vector<std::string>{"/metricsx", "/metrics/x", "http://127.0.0.1:" + port,
                                  "http://metrics/", "/x/metrics"}) {
        SCOPED_TRACE(target);
        EXPECT_NE(fetch(target, "text/plain").find("main menu:"), std::string::npos);
    }
}

// Alerts fire on a change of the start time: neither the tick's wrap, nor the time passing
// between the clock's seconds, nor the system's time set forward may move it. The JSON
// page's uptime goes past the wrap too; the status page keeps its 32-bit count.
TEST(MonitoringValues, TheStartTimeStaysAndTheJsonUptimeGoesPastTheTickWrap) {
    const std::uint64_t start_ms = 4'294'000'500; // 16 minutes before the 32-bit wrap
    TestServer t(Settings{}, static_cast<tick_ms>(start_ms));
    // Taken before the clock moves, so that every page built later is held against the same
    // second.
    const std::string started = "\nzembrola_process_start_time_seconds " +
                                std::to_string(t.clock.calendar_seconds()) + "\n";
    std::uint64_t up_ms = start_ms;
    // 700 and 600 ms add up to 1.3 s and so pass a full second in between. The last step leads to
    // 4,296,001,800 ms, which is 1,034,504 past 2^32.
    for (const tick_ms step : {0u, 700u, 600u, 2'000'000u}) {
        SCOPED_TRACE(step);
        t.advance(step);
        up_ms += step;
        EXPECT_NE(build_metrics_page(t.server).find(started), std::string::npos);
        EXPECT_NE(build_json_page(page_snapshot(t.server))
                      .find("\"uptime_ms\":" + std::to_string(up_ms) + ","),
                  std::string::npos);
    }
    // Moves the calendar one hour ahead and leaves the ticks alone. A start time worked out anew
    // as calendar minus uptime would be off by 3600 here.
    t.clock.step_calendar(3600);
    EXPECT_NE(build_metrics_page(t.server).find(started), std::string::npos);
    // Cutting to 32 bits leaves 1,034,504 ms, so the status page has to show 1034 seconds and 504
    // thousandths.
    const auto wrapped = static_cast<tick_ms>(up_ms);
    EXPECT_NE(build_page_text("status", page_snapshot(t.server))
                  .find(format_text(TXT_PAGE_UPTIME, wrapped / 1000u, int(wrapped % 1000u))),
              std::string::npos);
}

TEST_F(Monitored, EveryDatagramAndItsBytesAreCountedOnceEachWay) {
    ProtocolClient pinger(2);
    // A copy, not a reference: the differences below need the counts as they stood before the
    // first ping.
    const UdpTraffic before = t.server.sockets.traffic;
    for (int ping = 0; ping < 3; ++ping) EXPECT_EQ(t.hello(pinger, "PING"), "PONG");
    const UdpTraffic after = t.server.sockets.traffic;
    // "PING" and "PONG" each go with their zero byte.
    EXPECT_EQ(after.datagrams_in - before.datagrams_in, 3u);
    // Three datagrams of five bytes each way. Leaving out the zero byte would give 12, and
    // counting a datagram twice would give 30.
    EXPECT_EQ(after.bytes_in - before.bytes_in, 15u);
    EXPECT_EQ(after.datagrams_out - before.datagrams_out, 3u);
    EXPECT_EQ(after.bytes_out - before.bytes_out, 15u);
    // The page itself travels over TCP, so fetching it must not move the UDP totals noted in
    // `after`.
    const std::string page = metrics();
    EXPECT_NE(
        page.find("\nzembrola_udp_received_bytes_total " + std::to_string(after.bytes_in) + "\n"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("\nzembrola_udp_sent_datagrams_total " +
                        std::to_string(after.datagrams_out) + "\n"),
              std::string::npos)
        << page;
}

} // namespace
