// The real binary watched as a monitoring system watches it: the metrics page checked by
// the monitoring system's own tool, and scraped by its real server over loopback.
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
using namespace std::chrono_literals;

namespace {

// Starts the real server with two logged-in clients, then looks at its metrics from two sides. One
// test fetches the page itself and pipes the body through promtool; the other lets a Prometheus
// process scrape the port and asks that process for the values through a Python one-liner. Both
// skip when their tools are absent, and both need start() to finish first, since the expected user
// count of 2 comes from its two logins.
const std::filesystem::path prometheus = "/usr/bin/prometheus";
const std::filesystem::path promtool = "/usr/bin/promtool";
const std::filesystem::path python = "/usr/bin/python3";

// The monitoring tools are programs of the build machine's system.
bool tool_missing(const std::filesystem::path& tool) {
#if defined(_WIN32)
    (void)tool;
    return true;
#else
    return !std::filesystem::exists(tool);
#endif
}

// A server with two users logged in, as emulators log in to a server running on its own.
struct WatchedServer {
    std::uint16_t port = find_free_port();
    TempDir dir;
    // Declared after dir, so it is destroyed before the folder the server runs in.
    std::unique_ptr<ServerProcess> process;
    ProtocolClient ann{1}, bob{1};

    // Returns void because ASSERT macros need it. A fatal failure inside log_in only leaves
    // log_in, so callers wrap start() in ASSERT_NO_FATAL_FAILURE to stop there.
    void start() {
        dir.write_file("zembrola.ini", "[server]\r\nPort=" + std::to_string(port) +
                                           "\r\nPublic=0\r\nAllowWebAccess=1\r\n");
        process = std::make_unique<ServerProcess>(ZEMBROLA_BINARY, dir.path());
        ASSERT_TRUE(process->wait_for_output(format_text(TXT_LISTENING, port)))
            << process->output();
        log_in(ann, "ann");
        log_in(bob, "bob");
    }
    void log_in(ProtocolClient& client, const char* name) {
        ASSERT_TRUE(client.handshake(port, 2000));
        client.send_user_info(name, "Emu32", 1);
        // The login goes through four probes, each answered before the next is awaited.
        for (int probe = 0; probe < 4; ++probe) {
            const auto message = client.receive(2000);
            ASSERT_TRUE(message && message->type == wire::PING_PROBE) << "probe " << probe;
            client.send_ping_reply();
        }
        // Seeing the join message means the login is complete; reading the metrics sooner could
        // count too few users.
        ASSERT_FALSE(client.receive_with(wire::USER_JOINED, 1, 2000).empty());
    }
    std::string metrics_body() {
        const std::string got = fetch_raw(port, "GET /metrics HTTP/1.0\r\n\r\n");
        const std::size_t head_end = got.find("\r\n\r\n");
        EXPECT_NE(head_end, std::string::npos) << got;
        // Skips the four bytes of the blank line: with head_end at 120 the body starts at 124.
        return head_end == std::string::npos ? std::string() : got.substr(head_end + 4);
    }
};

TEST(MonitoringBinary, PromtoolAcceptsTheMetricsPage) {
    if (tool_missing(promtool)) GTEST_SKIP() << "no " << promtool;
    WatchedServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    const std::string body = server.metrics_body();
    // The line feeds on both sides pin the whole sample line, so a value of 20 or a longer metric
    // name doesn't match.
    ASSERT_NE(body.find("\nzembrola_users 2\n"), std::string::npos) << body;
    server.dir.write_file("metrics.txt", body);
    // The shell is there for the redirection, as promtool reads the page from standard input. Both
    // paths travel as $0 and $1, so they need no quoting, and exec makes the exit code promtool's
    // own.
    const CommandResult got =
        run_command({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", promtool.string(),
                     (server.dir.path() / "metrics.txt").string()},
                    10s, CommandOptions{{}, true});
    EXPECT_EQ(got.exit_code, 0) << got.output << got.errors << body;
    EXPECT_EQ(got.output + got.errors, "") << body;
}

// The value of the query's first result as the monitoring server's HTTP API gives it, or
// what went wrong.
std::string query(std::uint16_t api_port, const std::string& expression) {
    // The empty ProxyHandler keeps proxy settings in the environment away from the loopback
    // request. A result's value is a pair of timestamp and text, hence index 1, and end='' lets
    // callers compare without a line feed.
    const CommandResult got = run_command(
        {python.string(), "-c",
         "import json, sys, urllib.parse, urllib.request\n"
         "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
         "url = 'http://127.0.0.1:' + sys.argv[1] + '/api/v1/query?query=' + "
         "urllib.parse.quote(sys.argv[2])\n"
         "r = json.loads(opener.open(url, timeout=2).read().decode('utf-8'))['data']['result']\n"
         "print(r[0]['value'][1] if r else 'no result', end='')",
         std::to_string(api_port), expression},
        5s, CommandOptions{{}, true});
    // A Python exception, such as a refused connection, lands here as text that equals no expected
    // number, so a polling caller simply tries again.
    return got.exit_code == 0 ? got.output : "failed: " + got.errors;
}

TEST(MonitoringBinary, PrometheusScrapesTheServerAndSeesItsUsers) {
    if (tool_missing(prometheus)) GTEST_SKIP() << "no " << prometheus;
    if (tool_missing(python)) GTEST_SKIP() << "no " << python;
    WatchedServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());

    TempDir home;
    const std::uint16_t api_port = find_free_port();
    home.write_file("prometheus.yml", "global:\n"
                                      "  scrape_interval: 1s\n"
                                      "scrape_configs:\n"
                                      "  - job_name: zembrola\n"
                                      "    static_configs:\n"
                                      "      - targets: ['127.0.0.1:" +
                                          std::to_string(server.port) + "']\n");
    // The process helper starts a program without arguments: a script hands them over.
    home.write_file("run.sh", "#!/bin/sh\nexec " + prometheus.string() +
                                  " --config.file=prometheus.yml --storage.tsdb.path=data"
                                  " --web.listen-address=127.0.0.1:" +
                                  std::to_string(api_port) + " 2>&1\n");
    // The script has to be executable to be started directly. Its exec leaves Prometheus in the
    // shell's place to receive signals, and 2>&1 puts the log where wait_for_output looks.
    std::filesystem::permissions(home.path() / "run.sh", std::filesystem::perms::owner_all);
    ServerProcess watcher(home.path() / "run.sh", home.path()); // killed when the test ends
    ASSERT_TRUE(watcher.wait_for_output("Server is ready to receive web requests", 20s))
        << watcher.output();

    std::string up, users;
    // Being ready doesn't mean having scraped, so this polls until both values are right: 60
    // pauses of 250 ms give at least 15 seconds, ample for a 1s scrape interval.
    for (int attempt = 0; attempt < 60 && (up != "1" || users != "2"); ++attempt) {
        std::this_thread::sleep_for(250ms);
        up = query(api_port, "up{job=\"zembrola\"}");
        users = query(api_port, "zembrola_users");
    }
    EXPECT_EQ(up, "1");
    EXPECT_EQ(users, "2");
    // Expects a series exported at zero; an absent one would give "no result" instead.
    EXPECT_EQ(query(api_port, "zembrola_login_refusals_total{reason=\"wrong_version\"}"), "0");
    watcher.send_signal(SIGTERM);
    EXPECT_EQ(watcher.wait_exit(20s), 0) << watcher.take_output();
}

} // namespace
