#include "app/web_service.h"

#include "base/budgets.h"
#include "base/format_text.h"
#include "support/browser_client.h"
#include "support/raw_peer.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// The head of a plain-text answer whose body has `length` bytes, and a whole answer.
std::string response_head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-type:text/plain\r\nServer:Zembrola server v1.01\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}
std::string answer(std::string_view body) { return response_head(body.size()) + std::string(body); }

// The log's lines about one browser, which name it by its address and port.
std::string viewer_line(const BrowserClient& browser, const char* address = "127.0.0.1") {
    return format_text(TXT_HTTPD_VIEWER TXT_HTTPD_BROWSER, address, address,
                       static_cast<unsigned>(browser.local_port()));
}
std::string error_line(const char* what, std::uint16_t port, const char* address = "127.0.0.1") {
    return format_text(TXT_HTTPD_ERROR,
                       format_text("%s" TXT_HTTPD_BROWSER, what, address, unsigned(port)).c_str());
}
std::string error_line(const char* what, const BrowserClient& browser,
                       const char* address = "127.0.0.1") {
    return error_line(what, browser.local_port(), address);
}

struct PageTest {
    TestServer t;
    explicit PageTest(Settings settings = {}) : t(std::move(settings)) {}

    std::uint16_t page_port() const {
        return static_cast<std::uint16_t>(t.server.status_page->local_port());
    }
    std::string fetch(std::string_view request) {
        BrowserClient browser(page_port());
        EXPECT_TRUE(browser.connected());
        last_port = browser.local_port();
        browser.send(request);
        EXPECT_TRUE(browser.read_until_closed([this] { t.pump(); }));
        return browser.received();
    }
    std::string expected_status_page() const {
        return answer(build_page_text("status", page_snapshot(t.server)));
    }
    std::uint16_t last_port = 0; // of the last browser that fetched
    bool table_holds(platform::SocketHandle handle) const {
        const auto& table = t.server.sockets.socket_table();
        return std::find(table.begin(), table.end(), handle) != table.end();
    }
};

// A page of its own, without a server around it, on a port the system picks.
struct BarePage {
    ManualClock clock;
    CaptureLog log{clock};
    SocketRegistry sockets;
    StatusPage page{log, sockets, 0};

    // A pass as the main loop makes it: the wait tells the page which browsers have news.
    void pass(const StatusPage::PageMaker& make_body) {
        (void)wait_for_sockets(sockets, 0, 0);
        page.step(make_body);
    }
};

TEST(StatusPage, ARequestCutAnywhereIsAnsweredWholeAndItsSlotFreed) {
    PageTest p;
    ASSERT_TRUE(p.table_holds(status_page_socket(p.t.server)));
    const std::size_t table_size = p.t.server.sockets.socket_table().size();
    for (const std::string request : {"GET /?page=status HTTP/1.0\r\nHost: a\r\n\r\n",
                                      "GET /?page=status HTTP/1.0\nHost: a\n\n"}) {
        // A CR alone already ends a line, so the last CR completes the request.
        const std::size_t complete_at = request.find_last_not_of('\n') + 1;
        for (std::size_t split = 1; split < request.size(); ++split) {
            SCOPED_TRACE(split);
            // Time for the address to log another visit.
            p.t.advance(budget::log_line_refill_ms);
            p.t.log.clear();
            BrowserClient browser(p.page_port());
            browser.send(request.substr(0, split));
            p.t.pump();
            p.t.pump();
            if (split < complete_at) {
                EXPECT_FALSE(browser.poll()) << "answered before the request was complete";
            }
            browser.send(request.substr(split));
            ASSERT_TRUE(browser.read_until_closed([&p] { p.t.pump(); }));
            EXPECT_EQ(browser.received(), p.expected_status_page());
            EXPECT_EQ(p.t.log.messages(), std::vector<std::string>{viewer_line(browser)});
            EXPECT_EQ(p.t.server.status_page->occupied(), 0);
            EXPECT_EQ(p.t.server.sockets.socket_table().size(), table_size);
        }
    }
}

TEST(StatusPage, ShowsLoggedInUsersAndGamesAsTheyAre) {
    PageTest p;
    ProtocolClient ann(2), bob(3), connecting(4);
    p.t.log_in(ann, "ann", 1, "Emu32");
    ASSERT_TRUE(p.t.admit(connecting)); // stays Connecting: neither counted nor shown
    p.t.log_in(bob, "bob", 4, "emu 2");
    p.t.create_game(bob, "Bob's room %s");
    const std::string page = p.fetch("GET /?page=status HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page,
              answer("<html><title>Zembrola Server v1.01 - Status</title><body><pre>"
                     "Zembrola Server v1.01\n---------------------\n\n"
                     "uptime: 1000.000 seconds\n\n# clients: 2\n# games: 1\n"
                     "clients:\n--------\n"
                     "ann\tEmu32\tLAN\tIdle\n"
                     "bob\temu 2\tAverage\tIdle\n"
                     "\ngames:\n--------\n"
                     "Bob's room %s\t1/8\tWait\n"
                     "---------------------------\nZembrola Server, by the Zembrola developers"));
}

// One player's text must not forge lines or columns, reach a terminal as an escape, or
// make a browser take the page for a download and show nothing to anyone.
TEST(StatusPage, PlayerTextWithControlBytesIsShownEscapedAndTheTypeIsNotSniffed) {
    PageTest p;
    ProtocolClient bell(2), forger(3);
    p.t.log_in(bell, "bell\x07", 1, "\x1b[2Jemu");
    p.t.log_in(forger, "x\n# clients: 999", 2, "e\tLAN\tIdle");
    p.t.create_game(forger, "room\nfake\t1/2\tWait");
    const std::string page = p.fetch("GET /?page=status HTTP/1.0\r\n\r\n");
    const std::size_t head_end = page.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << page;
    const std::string_view body = std::string_view(page).substr(head_end + 4);
    ASSERT_EQ(page, answer(body));
    EXPECT_NE(body.find("\nclients:\n--------\n"
                        "bell\\x07\t\\x1B[2Jemu\tLAN\tIdle\n"
                        "x\\x0A# clients: 999\te\\x09LAN\\x09Idle\tExcellent\tIdle\n"
                        "\ngames:\n--------\n"
                        "room\\x0Afake\\x091/2\\x09Wait\t1/8\tWait\n---"),
              std::string_view::npos)
        << body;
    // Nothing below 0x20 but the page's own line breaks and columns, and no DEL.
    EXPECT_EQ(std::count_if(body.begin(), body.end(),
                            [](char c) {
                                return (static_cast<unsigned char>(c) < 0x20 && c != '\n' &&
                                        c != '\t') ||
                                       c == 0x7f;
                            }),
              0);
}

TEST(StatusPage, ThreeHundredUsersArriveWhole) {
    PageTest p;
    // Logged-in records made directly: the page reads only the list.
    for (std::uint32_t i = 0; i < 300; ++i) {
        auto user =
            std::make_unique<User>(p.t.server.sockets, p.t.log, 1000 + i, p.t.clock.uptime_ms());
        user->name = "player" + std::to_string(i);
        user->emulator = "Emulator " + std::string(100, char('a' + i % 26));
        user->conn_type = int(1 + i % 6);
        user->status = UserStatus::idle;
        user->last_keepalive_at = p.t.clock.uptime_ms();
        p.t.server.users.push_back(std::move(user));
    }
    const std::string expected = p.expected_status_page();
    ASSERT_GT(expected.size(), std::size_t(4 * StatusPage::ring_size));
    const std::string page = p.fetch("GET /?page=status HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.size(), expected.size());
    EXPECT_TRUE(page == expected); // too long to print
    EXPECT_NE(expected.find("# clients: 300\n"), std::string::npos);
    EXPECT_NE(expected.find("\nplayer299\tEmulator " + std::string(100, 'n') + "\tBad\tIdle\n"),
              std::string::npos);
}

TEST(StatusPage, BadRequestsAreLoggedAndClosedWithoutAnAnswer) {
    const struct {
        const char* what;
        std::string request;
        const char* error;
    } cases[] = {
        {"POST", "POST / HTTP/1.0\r\n\r\n", TXT_HTTPD_MALFORMED},
        {"HEAD without a space", "HEAD/ HTTP/1.0\r\n\r\n", TXT_HTTPD_MALFORMED},
        {"no protocol word", "GET /\r\n\r\n", TXT_HTTPD_MALFORMED},
        {"header line of 4096 bytes", "GET / HTTP/1.0\r\nX: " + std::string(4093, 'a') + "\r\n\r\n",
         TXT_HTTPD_HEADER_TOO_LONG},
        {"request line filling the ring", "GET /" + std::string(9000, 'a'),
         TXT_HTTPD_LINE_TOO_LONG},
        // A browser trying HTTPS sends its hello and waits: no line end ever comes.
        {"TLS hello", std::string("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03", 11),
         TXT_HTTPD_TLS_HELLO},
    };
    PageTest p;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p.t.log.clear();
        EXPECT_EQ(p.fetch(c.request), "");
        EXPECT_TRUE(p.t.log.contains(error_line(c.error, p.last_port))) << p.t.log.writes.back();
        EXPECT_EQ(p.t.server.status_page->occupied(), 0);
    }
    // The longest header line still taken.
    EXPECT_EQ(p.fetch("GET /?page=stats HTTP/1.0\r\nX: " + std::string(4092, 'a') + "\r\n\r\n"),
              answer(""));
}

// A HEAD request gets the very head a GET gets, the body's length included, and no body.
TEST(StatusPage, AHeadRequestGetsTheHeadOfTheSameAnswerWithoutItsBody) {
    PageTest p;
    ProtocolClient ann(2);
    p.t.log_in(ann, "ann");
    for (const char* target : {"/?page=status", "/", "/?page=stats"}) {
        SCOPED_TRACE(target);
        const std::string get = p.fetch("GET " + std::string(target) + " HTTP/1.1\r\n\r\n");
        const std::size_t head_end = get.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << get;
        EXPECT_EQ(get, answer(get.substr(head_end + 4)));
        EXPECT_EQ(p.fetch("HEAD " + std::string(target) + " HTTP/1.1\r\n\r\n"),
                  get.substr(0, head_end + 4));
    }
    EXPECT_EQ(p.t.server.status_page->occupied(), 0);
}

// Four addresses fill every slot with browsers that never send; one more, from a fifth,
// puts out the oldest of all and gets the page, and the listener never leaves the wait.
TEST(StatusPage, WithEverySlotTakenANewcomerPutsOutTheOldestUnfinished) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every browser would share one address";
    PageTest p;
    const platform::SocketHandle listener = status_page_socket(p.t.server);
    constexpr int per_address = StatusPage::slots_per_address;
    static_assert(StatusPage::slot_count % per_address == 0);
    std::vector<std::unique_ptr<BrowserClient>> browsers;
    for (std::size_t i = 0; i < StatusPage::slot_count; ++i) {
        browsers.push_back(std::make_unique<BrowserClient>(
            p.page_port(), static_cast<std::uint8_t>(2 + i / per_address)));
        ASSERT_TRUE(browsers.back()->connected());
        p.t.pump();
    }
    ASSERT_EQ(p.t.server.status_page->occupied(), int(StatusPage::slot_count));
    EXPECT_TRUE(p.table_holds(listener));
    p.t.log.clear();

    const auto octet = static_cast<std::uint8_t>(2 + StatusPage::slot_count / per_address);
    BrowserClient newcomer(p.page_port(), octet);
    newcomer.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(newcomer.read_until_closed([&p] { p.t.pump(); }));
    EXPECT_NE(newcomer.received().find("main menu:"), std::string::npos) << newcomer.received();
    EXPECT_TRUE(p.t.log.contains(error_line(TXT_HTTPD_MADE_WAY, *browsers.front(), "127.0.0.2")));
    EXPECT_TRUE(browsers.front()->read_until_closed([&p] { p.t.pump(); })) << "the oldest";
    for (std::size_t i = 1; i < browsers.size(); ++i) EXPECT_FALSE(browsers[i]->poll()) << i;
    EXPECT_EQ(p.t.server.status_page->occupied(), int(StatusPage::slot_count) - 1);
}

// One address that opens as many browsers as the page has slots holds only its share:
// each one beyond it puts out that address's oldest browser without a whole request (never
// one being answered), and another address still gets the page.
TEST(StatusPage, OneAddressHoldsOnlyItsShareAndItsNewestPutsOutItsOwnOldestUnfinished) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every browser would share one address";
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    const auto port = static_cast<std::uint16_t>(page.local_port());
    // Far more than the system buffers of both ends hold: the first browser, which never
    // reads, is being answered for as long as the test runs.
    const std::string big(32 << 20, 'x');
    const auto make_body = [&big](const HttpdSession& session) {
        return session.query_param("big") ? big : std::string("page");
    };
    constexpr int share = StatusPage::slots_per_address;
    constexpr int opened = int(StatusPage::slot_count);
    std::vector<std::unique_ptr<BrowserClient>> own;
    for (int i = 0; i < opened; ++i) {
        own.push_back(std::make_unique<BrowserClient>(port, 2));
        ASSERT_TRUE(own.back()->connected());
        if (i == 0) own.back()->send("GET /?big=1 HTTP/1.0\r\n\r\n");
        for (int pass = 0; pass < 20; ++pass) bare.pass(make_body);
    }
    EXPECT_EQ(page.occupied(), share);
    EXPECT_TRUE(log.contains(error_line(TXT_HTTPD_MADE_WAY, *own[1], "127.0.0.2")));

    BrowserClient other(port, 3);
    other.send("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(other.read_until_closed([&] { bare.pass(make_body); }));
    EXPECT_TRUE(other.received().ends_with("page")) << other.received();

    EXPECT_FALSE(own[0]->poll()) << "the one being answered stays";
    for (int i = 1; i < opened; ++i) {
        SCOPED_TRACE(i);
        if (i <= opened - share) {
            EXPECT_TRUE(own[i]->read_until_closed([&] { bare.pass(make_body); }));
            EXPECT_EQ(own[i]->received(), "");
        } else {
            EXPECT_FALSE(own[i]->poll()) << "among the newest";
        }
    }
}

// Browsers that hold a long request line without its end and send nothing more are not
// looked at again, pass after pass; one more byte costs that byte, not the line again.
TEST(StatusPage, HeldUnfinishedRequestLinesCostNothingWhileTheirBrowsersSendNothing) {
    PageTest p;
    StatusPage& page = *p.t.server.status_page;
    const std::string held = "GET /" + std::string(8000, 'a');
    const std::size_t all_held = StatusPage::slots_per_address * held.size();
    std::vector<std::unique_ptr<BrowserClient>> browsers;
    for (int i = 0; i < StatusPage::slots_per_address; ++i) {
        browsers.push_back(std::make_unique<BrowserClient>(p.page_port()));
        browsers.back()->send(held);
    }
    for (int pass = 0; pass < 1000 && page.bytes_examined() < all_held; ++pass) p.t.pump();
    ASSERT_EQ(page.occupied(), StatusPage::slots_per_address);
    ASSERT_EQ(page.bytes_examined(), all_held) << "each byte is searched once";

    const std::uint64_t steps = page.session_steps();
    for (int pass = 0; pass < 50; ++pass) p.t.pump();
    EXPECT_EQ(page.session_steps(), steps) << "no news, no step";
    EXPECT_EQ(page.bytes_examined(), all_held);

    browsers[3]->send("b");
    p.t.pump();
    EXPECT_EQ(page.session_steps(), steps + 1);
    EXPECT_EQ(page.bytes_examined(), all_held + 1);

    browsers[3]->send(" HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(browsers[3]->read_until_closed([&p] { p.t.pump(); }));
    EXPECT_NE(browsers[3]->received().find("main menu:"), std::string::npos);
}

#if !defined(_WIN32)
// With no descriptor left for a browser, the failing accept leaves it in the backlog and the
// listener readable: the page stops listening for a while instead of waking the loop at
// once on every pass, and takes the browser once descriptors are back.
TEST(StatusPage, NoDescriptorLeftForABrowserPausesTheListenerInsteadOfSpinning) {
    PageTest p;
    const platform::SocketHandle listener = status_page_socket(p.t.server);
    BrowserClient browser(p.page_port());
    ASSERT_TRUE(browser.connected());
    const int lowest_free = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free); // the next descriptor is one too many
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int first_wait = wait_for_sockets(p.t.server.sockets, 1, 0);
    run_pass(p.t.server);
    const bool listening = p.table_holds(listener);
    const int next_wait = wait_for_sockets(p.t.server.sockets, 0, 100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(first_wait, 1);
    EXPECT_FALSE(listening);
    EXPECT_EQ(next_wait, 0) << "the browser at the door no longer wakes the loop";
    EXPECT_EQ(p.t.server.status_page->occupied(), 0);

    p.t.advance(StatusPage::accept_pause_ms - 1);
    EXPECT_FALSE(p.table_holds(listener));
    p.t.advance(1);
    p.t.pump();
    EXPECT_TRUE(p.table_holds(listener));
    EXPECT_EQ(p.t.server.status_page->occupied(), 1);
}
#endif

TEST(StatusPage, SilentBrowsersLoseTheirSlotsAfterTheRequestTimeLimit) {
    PageTest p;
    constexpr int count = StatusPage::slots_per_address;
    std::vector<std::unique_ptr<BrowserClient>> browsers;
    for (int i = 0; i < count; ++i) {
        browsers.push_back(std::make_unique<BrowserClient>(p.page_port()));
        if (i % 2 == 1) browsers.back()->send("GET / HTTP/1.0\r\nHost: a\r\n"); // no end
        p.t.pump();
    }
    ASSERT_EQ(p.t.server.status_page->occupied(), count);
    p.t.log.clear();
    p.t.advance(StatusPage::request_time_limit_ms - 1);
    EXPECT_EQ(p.t.server.status_page->occupied(), count);
    p.t.advance(1);
    EXPECT_EQ(p.t.server.status_page->occupied(), 0);
    EXPECT_EQ(p.t.log.messages().size(), std::size_t(count));
    for (auto& browser : browsers) {
        EXPECT_TRUE(p.t.log.contains(error_line(TXT_HTTPD_TOO_SLOW, *browser)));
        EXPECT_TRUE(browser->read_until_closed([&p] { p.t.pump(); }));
        EXPECT_EQ(browser->received(), "");
    }
    EXPECT_EQ(p.fetch("GET /?page=stats HTTP/1.0\r\n\r\n"), answer(""));
}

TEST(StatusPage, ABrowserThatNeverReadsItsAnswerLosesItsSlotAfterTheAnswerTimeLimit) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
    browser.send("GET / HTTP/1.0\r\n\r\n");
    // Far more than the system buffers of both ends hold, and the browser never reads.
    const std::string body(32 << 20, 'x');
    const auto make_body = [&body](const HttpdSession&) { return body; };
    for (int i = 0; i < 200; ++i) bare.pass(make_body);
    ASSERT_EQ(page.occupied(), 1);
    clock.advance(StatusPage::answer_time_limit_ms - 1);
    bare.pass(make_body);
    EXPECT_EQ(page.occupied(), 1) << "an answer may take its time";
    clock.advance(1);
    bare.pass(make_body);
    EXPECT_EQ(page.occupied(), 0);
    EXPECT_TRUE(log.contains(error_line(TXT_HTTPD_TOO_SLOW, browser)));
}

// A browser that takes nothing of a long answer is not stepped again, pass after pass, once
// the system holds all it will of the answer; when it reads, the answer comes whole.
TEST(StatusPage, ABrowserThatReadsNothingOfItsAnswerCostsNoStepsUntilItReads) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    page.watch_listener();
    ASSERT_GT(page.local_port(), 0);
    std::string body(32 << 20, '\0'); // more than the system buffers of both ends hold
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    const auto make_body = [&body](const HttpdSession&) { return body; };
    BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
    ASSERT_TRUE(browser.connected());
    browser.send("GET / HTTP/1.0\r\n\r\n");
    // Passes until the system has taken all it will: a few in a row that step nothing.
    int quiet = 0;
    for (int pass = 0; pass < 2000 && quiet < 5; ++pass) {
        const std::uint64_t before = page.session_steps();
        bare.pass(make_body);
        quiet = page.session_steps() == before && before > 0 ? quiet + 1 : 0;
    }
    ASSERT_EQ(page.occupied(), 1);
    const std::uint64_t steps = page.session_steps();
    for (int pass = 0; pass < 50; ++pass) bare.pass(make_body);
    EXPECT_EQ(page.session_steps(), steps) << "no room, no step";

    ASSERT_TRUE(browser.read_until_closed([&] { bare.pass(make_body); }, std::chrono::seconds(60)));
    EXPECT_EQ(browser.received().size(), answer(body).size());
    EXPECT_TRUE(browser.received() == answer(body)) << "the answer arrives byte-exact";
    EXPECT_EQ(page.occupied(), 0);
}

// The clock moves while a pass runs: a browser accepted in a pass must not count as older
// than the time that pass read before it accepted (it was thrown out as too slow at once).
TEST(StatusPage, ABrowserAcceptedAsTheClockMovesIsAnsweredNotTimedOut) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    clock.move_on_every_reading(1);
    BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
    ASSERT_TRUE(browser.connected());
    browser.send("GET / HTTP/1.0\r\n\r\n");
    const auto make_body = [](const HttpdSession&) { return std::string("page"); };
    EXPECT_TRUE(browser.read_until_closed([&] { bare.pass(make_body); }));
    EXPECT_TRUE(browser.received().ends_with("page")) << browser.received();
    EXPECT_FALSE(log.contains(error_line(TXT_HTTPD_TOO_SLOW, browser)));
}

TEST(StatusPage, ABrowserThatClosesWithoutReadingFreesItsSlotEvenAfterExtraBytes) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    const std::string body(32 << 20, 'x'); // more than the system buffers hold
    const auto make_body = [&body](const HttpdSession&) { return body; };
    {
        BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
        // Extra bytes after the request, twice the receive ring.
        browser.send("GET / HTTP/1.0\r\n\r\n" + std::string(2 * StatusPage::ring_size, 'j'));
        for (int i = 0; i < 200; ++i) bare.pass(make_body);
        ASSERT_EQ(page.occupied(), 1);
    } // closed with the answer unread
    for (int i = 0; i < 200 && page.occupied() > 0; ++i) bare.pass(make_body);
    EXPECT_EQ(page.occupied(), 0);
    EXPECT_TRUE(sockets.socket_table().empty());
}

// A script fetching the page in a loop, or sending garbage, logs a few lines and then one a
// second, with a count of what was left out; every request is still answered.
TEST(StatusPage, OneAddressCannotFloodTheLog) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    const auto make_body = [](const HttpdSession&) { return std::string("page"); };
    std::vector<std::string> told; // every line a visit could have logged
    const auto visit = [&](std::string_view request) {
        BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
        told.push_back(viewer_line(browser));
        told.push_back(error_line(TXT_HTTPD_MALFORMED, browser));
        browser.send(request);
        EXPECT_TRUE(browser.read_until_closed([&] { bare.pass(make_body); }));
        return browser.received();
    };
    for (int i = 0; i < 100; ++i) { // three lines each round
        EXPECT_TRUE(visit("GET / HTTP/1.0\r\n\r\n").ends_with("page"));
        EXPECT_EQ(visit("POST / HTTP/1.0\r\n\r\n"), "");
    }
    std::vector<std::string> lines = log.messages();
    EXPECT_EQ(lines.size(), std::size_t(budget::log_page_lines_burst));
    for (const std::string& line : lines)
        EXPECT_NE(std::find(told.begin(), told.end(), line), told.end()) << line;

    log.clear();
    clock.advance(budget::log_line_refill_ms);
    EXPECT_TRUE(visit("GET / HTTP/1.0\r\n\r\n").ends_with("page"));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  format_text(TXT_LOG_LINES_LEFT_OUT,
                              static_cast<unsigned long long>(300 - budget::log_page_lines_burst),
                              format_text(TXT_HTTPD_LOG_SOURCE, "127.0.0.1").c_str()),
                  told[told.size() - 2]}));
}

TEST(StatusPage, ARequestFollowedByAHalfCloseIsStillAnswered) {
    PageTest p;
    BrowserClient browser(p.page_port());
    browser.send("GET /?page=status HTTP/1.0\r\nHost: a\r\n\r\n");
    browser.shut_down_sending();
    ASSERT_TRUE(browser.read_until_closed([&p] { p.t.pump(); }));
    EXPECT_EQ(browser.received(), p.expected_status_page());
    EXPECT_EQ(p.t.server.status_page->occupied(), 0);

    // A request cut short by the half close cannot be completed any more.
    BrowserClient cut(p.page_port());
    cut.send("GET /?page=status HTTP/1.0\r\nHost: a\r\n");
    cut.shut_down_sending();
    ASSERT_TRUE(cut.read_until_closed([&p] { p.t.pump(); }));
    EXPECT_EQ(cut.received(), "");
    EXPECT_EQ(p.t.server.status_page->occupied(), 0);
}

TEST(StatusPage, ManyShortHeaderLinesCostNoMoreThanTheirBytes) {
    PageTest p;
    std::string lines;
    while (lines.size() + 2 < HttpdSession::headers_limit - 1000) lines += "a\n";
    std::vector<std::unique_ptr<BrowserClient>> browsers;
    for (int i = 0; i < 4; ++i) {
        browsers.push_back(std::make_unique<BrowserClient>(p.page_port()));
        browsers.back()->send("GET / HTTP/1.0\r\n" + lines); // no empty line yet
        for (int pass = 0; pass < 100; ++pass) p.t.pump();
    }
    ASSERT_EQ(p.t.server.status_page->occupied(), 4);
    EXPECT_GE(p.t.server.status_page->request_headers_memory(), 4 * lines.size())
        << "the lines are kept";
    EXPECT_LE(p.t.server.status_page->request_headers_memory(),
              4 * 2 * HttpdSession::headers_limit);
    browsers.back()->send("\n");
    ASSERT_TRUE(browsers.back()->read_until_closed([&p] { p.t.pump(); }));
    EXPECT_NE(browsers.back()->received().find("main menu:"), std::string::npos);
}

TEST(StatusPage, OffMeansNoListenerAndOnlyUdpHandlesWatched) {
    Settings settings;
    settings.allow_web_access = 0;
    TestServer t(settings);
    EXPECT_EQ(t.server.status_page, nullptr);
    EXPECT_EQ(status_page_socket(t.server), platform::no_socket);
    EXPECT_EQ(t.server.sockets.socket_table().size(), t.server.sockets.udp_sockets().size());
}

TEST(StatusPage, ThePageMakerSeesTheRequestHeadersAndQuery) {
    BarePage bare;
    auto& [clock, log, sockets, page] = bare;
    ASSERT_GT(page.local_port(), 0);
    BrowserClient browser(static_cast<std::uint16_t>(page.local_port()));
    browser.send("GET /x?a=1&b=two HTTP/1.0\r\nHost:  example\r\nX-Long: v: w\r\n\r\n");
    const auto show = [](std::optional<std::string_view> v) {
        return v ? "[" + std::string(*v) + "]" : std::string("none");
    };
    ASSERT_TRUE(browser.read_until_closed([&] {
        bare.pass([&](const HttpdSession& s) {
            return show(s.request_header("HOST")) + show(s.request_header("x-long:")) +
                   show(s.request_header("X")) + show(s.request_header("")) +
                   show(s.query_param("B")) + show(s.query_param("c"));
        });
    }));
    EXPECT_EQ(browser.received(), answer("[example][v: w]nonenone[two]none"));
    EXPECT_EQ(page.occupied(), 0);
    EXPECT_TRUE(sockets.socket_table().empty());
}

} // namespace
