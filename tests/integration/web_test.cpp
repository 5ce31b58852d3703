// The status page of the real binary, fetched by real clients over loopback.
#include "base/format_text.h"
#include "support/browser_client.h"
#include "support/command.h"
#include "support/process.h"
#include "support/protocol_client.h"
#include "support/raw_peer.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using namespace std::chrono_literals;

// The head of a plain-text answer whose body has `length` bytes.
std::string response_head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-type:text/plain\r\nServer:Zembrola server v1.01\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}
// The body of a whole answer, after checking its head against it; "no head" without one.
std::string checked_body(const std::string& got) {
    const std::size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return "no head: " + got;
    const std::string body = got.substr(head_end + 4);
    EXPECT_EQ(got.substr(0, head_end + 4), response_head(body.size()));
    return body;
}
const std::string page_start = "<html><title>Zembrola Server v1.01 - ";
const std::string empty_sections =
    "# clients: 0\n# games: 0\nclients:\n--------\n\ngames:\n--------\n"
    "---------------------------\n"
    "Zembrola Server, by the Zembrola developers";
const std::string menu_page =
    "<html><title>Zembrola Server v1.01 - Index</title><body><pre>Zembrola Server v1.01\n"
    "---------------------\n\nmain menu:\n\n<a href=\"?page=status\">status</a>\n"
    "---------------------------\nZembrola Server, by the Zembrola developers";

struct RunningServer {
    std::uint16_t port = find_free_port();
    TempDir dir;
    std::unique_ptr<ServerProcess> process;

    bool web_access;

    explicit RunningServer(int allow_web_access)
        : RunningServer(std::to_string(allow_web_access), allow_web_access != 0) {}
    // The switch as the operator wrote it.
    RunningServer(const std::string& allow_web_access, bool on) : web_access(on) {
        dir.write_file("zembrola.ini", "[server]\r\nPort=" + std::to_string(port) +
                                           "\r\nPublic=0\r\nAllowWebAccess=" + allow_web_access +
                                           "\r\n");
        process = std::make_unique<ServerProcess>(ZEMBROLA_BINARY, dir.path());
    }
    // The listening line comes just before the page's listener opens, so a page that
    // should be there is waited for too (the probe shows in the log as one viewer).
    bool ready() {
        if (!process->wait_for_output(format_text(TXT_LISTENING, port))) return false;
        if (!web_access) return true;
        for (int i = 0; i < 500; ++i) {
            if (BrowserClient(port).connected()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
    }
};

CommandResult curl(const std::vector<std::string>& extra, const std::string& url) {
    std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--include", "--max-time", "5",
                                     "--noproxy",     "*"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return run_command(argv, 10s);
}

TEST(WebBinary, CurlGetsTheMenuTheStatusPageOrNothing) {
    RunningServer server(1);
    ASSERT_TRUE(server.ready()) << server.process->output();
    enum class Page { menu, status, empty };
    const struct {
        const char* target;
        Page page;
    } cases[] = {{"/", Page::menu},
                 {"/?page=status", Page::status},
                 {"/anything?PAGE=Status", Page::status},
                 {"/?x=1&&page=status", Page::status},
                 {"/?page=stats", Page::empty},
                 {"/?page", Page::menu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const CommandResult got = curl({}, server.url(c.target));
        ASSERT_EQ(got.exit_code, 0);
        const std::string body = checked_body(got.output);
        switch (c.page) {
        case Page::menu:
            EXPECT_EQ(body, menu_page);
            break;
        case Page::status:
            EXPECT_EQ(body.substr(0, page_start.size() + 6), page_start + "Status");
            EXPECT_NE(body.find("\nuptime: "), std::string::npos);
            EXPECT_TRUE(body.ends_with(" seconds\n\n" + empty_sections)) << body;
            break;
        case Page::empty:
            EXPECT_EQ(body, "");
            break;
        }
    }
    EXPECT_TRUE(server.process->wait_for_output(format_text(TXT_HTTPD_VIEWER, "127.0.0.1")));
}

TEST(WebBinary, LineFeedsAloneAreServedLikeCarriageReturnLineFeeds) {
    RunningServer server(1);
    ASSERT_TRUE(server.ready()) << server.process->output();
    const std::string got = fetch_raw(server.port, "GET /?page=status HTTP/1.0\nHost: x\n\n");
    const std::string body = checked_body(got);
    EXPECT_TRUE(body.starts_with(page_start)) << got;
    EXPECT_TRUE(got.ends_with(empty_sections));
}

TEST(WebBinary, APostGetsNoAnswerAndIsLogged) {
    RunningServer server(1);
    ASSERT_TRUE(server.ready()) << server.process->output();
    const CommandResult got = curl({"--data", "x=1"}, server.url("/?page=status"));
    // Empty reply, or a reset when the close overtakes the rest of the upload.
    EXPECT_TRUE(got.exit_code == 52 || got.exit_code == 56) << got.exit_code.value_or(-1);
    EXPECT_EQ(got.output, "");
    // Named by the browser's address and port, as every line about a browser is.
    const std::string line =
        format_text(TXT_HTTPD_ERROR, TXT_HTTPD_MALFORMED " (browser 127.0.0.1:");
    ASSERT_TRUE(server.process->wait_for_output(line.substr(0, line.size() - 1)))
        << server.process->output();
    const std::string& out = server.process->output();
    const std::size_t port_at = out.find(line.substr(0, line.size() - 1)) + line.size() - 1;
    const std::size_t port_end = out.find_first_not_of("0123456789", port_at);
    EXPECT_GT(port_end, port_at) << out;
    EXPECT_EQ(out.substr(port_end, 4), ")\n\r\n") << out;
}

// What clients other than browsers send: the head alone, the target in absolute form, a path
// in capitals with a trailing slash. The announced length is the body's, and the answer says
// it closes.
TEST(WebBinary, HeadRequestsAndEveryFormOfTheMetricsPathAreAnswered) {
    RunningServer server(1);
    ASSERT_TRUE(server.ready()) << server.process->output();
    const std::string get = fetch_raw(server.port, "GET /?page=status HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string body = checked_body(get);
    EXPECT_TRUE(body.starts_with(page_start)) << get;
    EXPECT_EQ(fetch_raw(server.port, "HEAD /?page=status HTTP/1.1\r\nHost: x\r\n\r\n"),
              response_head(body.size()));
#ifndef _WIN32 // a Windows program under Wine cannot start the Linux curl
    const CommandResult head = curl({"--head"}, server.url("/"));
    EXPECT_EQ(head.exit_code, 0) << "curl waits for nothing more than the head";
    EXPECT_EQ(head.output, response_head(menu_page.size()));
#endif

    const std::string authority = "127.0.0.1:" + std::to_string(server.port);
    for (const std::string& request : std::vector<std::string>{
             "GET http://" + authority + "/metrics HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
             std::string("GET /METRICS/ HTTP/1.0\r\n\r\n")}) {
        SCOPED_TRACE(request);
        const std::string got = fetch_raw(server.port, request);
        const std::size_t head_end = got.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << got;
        const std::string metrics = got.substr(head_end + 4);
        EXPECT_TRUE(metrics.starts_with("# HELP zembrola_users ")) << got;
        EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(metrics.size()) +
                           "\r\nConnection: close\r\n\r\n"),
                  std::string::npos)
            << got;
    }
}

// The words people write for a switch turn it on, and anything else is logged with its line.
TEST(WebBinary, WebAccessWrittenAsAWordIsOn) {
    for (const char* word : {"yes", "TRUE", "On"}) {
        SCOPED_TRACE(word);
        RunningServer server(word, true);
        ASSERT_TRUE(server.ready()) << server.process->output();
        EXPECT_EQ(checked_body(fetch_raw(server.port, "GET / HTTP/1.0\r\n\r\n")), menu_page);
    }
    RunningServer server("maybe", true);
    ASSERT_TRUE(server.ready()) << server.process->output();
    EXPECT_TRUE(server.process->wait_for_output(
        format_text(TXT_CONFIG_SWITCH, 4, "AllowWebAccess", "maybe", 1)))
        << server.process->output();
    EXPECT_EQ(checked_body(fetch_raw(server.port, "GET / HTTP/1.0\r\n\r\n")), menu_page)
        << "the default stays";
}

TEST(WebBinary, WithWebAccessOffTheConnectionIsRefused) {
    RunningServer server(0);
    ASSERT_TRUE(server.ready()) << server.process->output();
    const CommandResult got = curl({}, server.url("/"));
    EXPECT_EQ(got.exit_code, 7) << "curl's code for a refused connection";
    EXPECT_EQ(got.output, "");
    server.process->send_signal(SIGINT);
    EXPECT_EQ(server.process->wait_exit(), 0);
    EXPECT_EQ(server.process->output().find(format_text(TXT_HTTPD_VIEWER, "127.0.0.1")),
              std::string::npos);
}

// A BEL byte in one player's name once made the browser take the page for a download and
// show nothing to anyone while that player was on.
TEST(WebBinary, HeadlessBrowserShowsTheStatusPageWhileAPlayersNameHoldsABell) {
    const std::filesystem::path browser = "/usr/bin/chromium";
#ifdef _WIN32
    GTEST_SKIP() << browser << " is the Linux browser; the page it checks is the same here";
#endif
    if (!std::filesystem::exists(browser))
        GTEST_SKIP() << "no " << browser << ": scripts/setup.sh installs it";
    RunningServer server(1);
    ASSERT_TRUE(server.ready()) << server.process->output();
    ProtocolClient player(2);
    ASSERT_TRUE(player.handshake(server.port, 2000));
    player.send_user_info("bell\x07", "Emu32", 1);
    for (int probe = 0; probe < 4; ++probe) {
        ASSERT_TRUE(player.receive(2000).has_value()) << "probe " << probe;
        player.send_ping_reply();
    }
    // The lists, then the player's own arrival: logged in.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(player.receive(2000).has_value()) << i;

    TempDir profile;
    const CommandResult got = run_command(
        {browser.string(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + profile.path().string(), "--dump-dom",
         server.url("/?page=status")},
        60s);
    ASSERT_EQ(got.exit_code, 0) << got.output;
    // Plain text: the browser shows the page's tags as text, escaped in its DOM.
    EXPECT_NE(got.output.find("&lt;html&gt;&lt;title&gt;Zembrola Server v1.01 - Status"
                              "&lt;/title&gt;&lt;body&gt;&lt;pre&gt;Zembrola Server v1.01\n"),
              std::string::npos)
        << got.output;
    EXPECT_NE(got.output.find("# clients: 1\n# games: 0\nclients:\n--------\n"
                              "bell\\x07\tEmu32\tLAN\tIdle\n\ngames:\n"),
              std::string::npos)
        << got.output;
}

} // namespace
