// The real binary, run in a folder of its own.
#include "base/format_text.h"
#include "support/command.h"
#include "support/process.h"
#include "support/raw_peer.h"
#include "web/tcp_listener.h"

#include <zembrola/texts.h>
#include <zembrola/version.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using namespace std::chrono_literals;

const std::string banner = " \r\n" TXT_BANNER_VERSION "             \r\n" TXT_BANNER_CREDIT "\r\n" +
                           std::string(72, '-') + "\r\n\r\n";

std::string config_with_port(std::uint16_t port) {
    return "[server]\r\nPort=" + std::to_string(port) + "\r\nPublic=0\r\nAllowWebAccess=0\r\n";
}

TEST(ServerBinary, StartsWithDefaultsWithoutAFile) {
    TempDir dir;
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    // Without a file the server takes the default port, which another server on this
    // machine may hold: failing to listen there shows the default just as well.
    const std::string listening = format_text(TXT_LISTENING, 27888);
    const std::string taken = format_text(TXT_CANNOT_LISTEN, 27888);
    const auto seen = server.wait_for_any_output({listening, taken});
    ASSERT_TRUE(seen.has_value()) << server.output();
    const std::string& out = server.output();
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    const auto missing = out.find(TXT_CONFIG_MISSING "\r\n");
    const auto init = out.find(TXT_INIT_COMM "\r\n");
    ASSERT_NE(missing, std::string::npos);
    ASSERT_NE(init, std::string::npos);
    EXPECT_LT(missing, init);
    if (*seen == 1) {
        EXPECT_EQ(server.wait_exit(), 1);
        return;
    }
    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// A file that is there but cannot be read ends start-up, with its reason, before the
// network: the server never starts as one its operator did not configure.
TEST(ServerBinary, AConfigFileThatCannotBeReadEndsWithExitCodeOne) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "zembrola.ini");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    EXPECT_EQ(server.wait_exit(), 1) << server.output();
    const std::string& out = server.output();
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    EXPECT_NE(out.find("Config: zembrola.ini exists but cannot be read ("), std::string::npos)
        << out;
    EXPECT_EQ(out.find(TXT_CONFIG_MISSING), std::string::npos) << out;
    EXPECT_EQ(out.find(TXT_INIT_COMM), std::string::npos) << out;
}

// Arguments are answered or refused before anything else: a server that started would read
// the zembrola.ini here, find its port held and end with exit code 1 after its banner.
TEST(ServerBinary, TheCommandLineIsAnsweredOrRefusedWithoutAStart) {
    RawPeer holder;
    TempDir dir;
    dir.write_file("zembrola.ini", config_with_port(holder.port()));
    const std::string help = TXT_USAGE "\n" TXT_HELP_ABOUT TXT_HELP_OPTIONS TXT_HELP_EXIT;
    const std::string version = "zembrola " ZEMBROLA_VERSION "\n";
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        const std::string* output;
        const char* refused; // named on standard error before the usage line
    } cases[] = {
        {{"--help"}, 0, &help, nullptr},
        {{"--version"}, 0, &version, nullptr},
        {{"-h"}, 2, nullptr, "-h"},
        {{"--port", "27888"}, 2, nullptr, "--port"},
        {{"--help", "--version"}, 2, nullptr, "--version"},
        {{"--version", "x"}, 2, nullptr, "x"},
        {{"zembrola.ini"}, 2, nullptr, "zembrola.ini"},
        {{""}, 2, nullptr, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ZEMBROLA_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv.back());
        const CommandResult got =
            run_command(argv, 10s, {.working_dir = dir.path(), .keep_errors = true});
        EXPECT_EQ(got.exit_code, c.exit_code) << got.output;
        if (c.output != nullptr) {
            EXPECT_EQ(got.output, *c.output);
            EXPECT_EQ(got.errors, "");
        } else {
            EXPECT_EQ(got.output, "");
            // Without the line ends, which a Windows console stream writes as CR LF.
            const std::string refusal = format_text(TXT_BAD_ARGUMENT, c.refused);
            const std::string usage = TXT_USAGE;
            EXPECT_NE(got.errors.find(refusal.substr(0, refusal.size() - 1)), std::string::npos)
                << got.errors;
            EXPECT_NE(got.errors.find(usage.substr(0, usage.size() - 1)), std::string::npos)
                << got.errors;
        }
    }
}

// A line that holds the system's reason for a taken port, made by `line` from the reason:
// whole where the reason's words are known, else up to the reason, which is not empty.
void expect_taken_line(const std::string& out,
                       const std::function<std::string(const char*)>& line) {
#if defined(_WIN32)
    const std::string marked = line("\x01");
    const std::string start = marked.substr(0, marked.find('\x01'));
    const std::size_t at = out.find(start);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.substr(at + start.size(), 1), ")") << "no reason given: " << out;
#else
    EXPECT_NE(out.find(line(std::strerror(EADDRINUSE))), std::string::npos) << out;
#endif
}

TEST(ServerBinary, TakenPortEndsWithExitCodeOne) {
    RawPeer holder; // keeps the port busy
    TempDir dir;
    dir.write_file("zembrola.ini", config_with_port(holder.port()));
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    EXPECT_EQ(server.wait_exit(), 1);
    expect_taken_line(server.output(), [&holder](const char* reason) {
        return format_text(TXT_CANNOT_LISTEN TXT_SYSTEM_REASON "\r\n", holder.port(), reason);
    });
    EXPECT_EQ(server.output().find(TXT_LISTENING), std::string::npos);
}

// Another program on the TCP port: the players are served all the same, and the log says
// why there are no pages.
TEST(ServerBinary, ATakenTcpPortIsLoggedWithItsReasonAndTheServerRunsOn) {
    const std::uint16_t port = find_free_port();
    TcpListener holder(port, platform::NetAddress{});
    ASSERT_TRUE(holder.is_open());
    TempDir dir;
    dir.write_file("zembrola.ini",
                   "Port=" + std::to_string(port) + "\r\nPublic=0\r\nAllowWebAccess=1\r\n");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    const std::string told = format_text(TXT_HTTPD_CANNOT_LISTEN, int(port), "@");
    ASSERT_TRUE(server.wait_for_output(told.substr(told.find('@') + 1))) << server.output();
    const std::string& out = server.output();
    expect_taken_line(out, [port](const char* reason) {
        return format_text(TXT_HTTPD_CANNOT_LISTEN, int(port), reason);
    });
    EXPECT_NE(out.find(format_text(TXT_LISTENING, port)), std::string::npos) << out;
    RawPeer pinger;
    pinger.send_to(port, std::string_view("PING", 5));
    const auto pong = pinger.receive(5000);
    ASSERT_TRUE(pong.has_value()) << out;
    EXPECT_EQ(std::string(pong->begin(), pong->end()), std::string("PONG", 5));
    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

// Port 0 would have the system pick a UDP port and a different TCP port, and announce
// neither: refused like a taken port, before any socket is opened.
TEST(ServerBinary, PortZeroIsRefusedAtStartUp) {
    TempDir dir;
    dir.write_file("zembrola.ini", "Port=0\r\nPublic=0\r\n");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    EXPECT_EQ(server.wait_exit(), 1) << server.output();
    EXPECT_NE(server.output().find(std::string(TXT_PORT_ZERO) + "\r\n"), std::string::npos)
        << server.output();
    EXPECT_EQ(server.output().find(TXT_INIT_COMM), std::string::npos) << server.output();
}

TEST(ServerBinary, StopSignalsLogTheirLineThenCleanUp) {
    const struct {
        int signal_number;
        const char* line;
    } cases[] = {
        {SIGINT, TXT_SIGINT},
#if !defined(_WIN32)
        // Windows has no termination request that one program can send another's console,
        // and no hang-up.
        {SIGTERM, TXT_SIGTERM},
        {SIGHUP, TXT_SIGHUP},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::uint16_t port = find_free_port();
        TempDir dir;
        dir.write_file("zembrola.ini", config_with_port(port));
        ServerProcess server(ZEMBROLA_BINARY, dir.path());
        ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();
        const auto sent = std::chrono::steady_clock::now();
        server.send_signal(c.signal_number);
        EXPECT_EQ(server.wait_exit(5s), 0);
        // A quiet server sleeps a second at a time; the signal must cut that short.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
        const std::string expected = std::string(c.line) + "\r\n";
        const auto line = server.output().find(expected);
        ASSERT_NE(line, std::string::npos) << server.output();
        EXPECT_NE(server.output().find(TXT_CLEANUP "\r\n", line + expected.size()),
                  std::string::npos);
    }
}

#if !defined(_WIN32)
// Started under nohup, a server lets the hang-up pass, as its operator asked.
TEST(ServerBinary, AnIgnoredHangUpStaysIgnored) {
    const std::uint16_t port = find_free_port();
    TempDir dir;
    dir.write_file("zembrola.ini", config_with_port(port));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction ours {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &ours), 0);
    ServerProcess server(ZEMBROLA_BINARY, dir.path()); // inherits the ignored hang-up
    ::sigaction(SIGHUP, &ours, nullptr);
    ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();
    server.send_signal(SIGHUP);
    RawPeer pinger;
    pinger.send_to(port, std::string_view("PING", 5));
    const auto pong = pinger.receive(5000);
    ASSERT_TRUE(pong.has_value()) << server.output();
    EXPECT_EQ(std::string(pong->begin(), pong->end()), std::string("PONG", 5));
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(server.output().find(TXT_SIGHUP), std::string::npos) << server.output();
}

// The setting the service unit uses turns the log into UTF-8 even on a pipe; without it
// a pipe gets GBK (the tests above read it so). A Windows console keeps GBK.
TEST(ServerBinary, LogEncodingSettingGivesUtf8LinesOnAPipe) {
    for (const char* setting : {"utf-8", "gbk"}) {
        SCOPED_TRACE(setting);
        const std::uint16_t port = find_free_port();
        const std::string listening =
            std::string(setting) == "gbk"
                ? format_text(TXT_LISTENING, port)
                : "开始监听端口 " + std::to_string(port) + " 的网络连接...";
        TempDir dir;
        dir.write_file("zembrola.ini", config_with_port(port));
        ASSERT_EQ(setenv("ZEMBROLA_LOG_ENCODING", setting, 1), 0);
        ServerProcess server(ZEMBROLA_BINARY, dir.path());
        unsetenv("ZEMBROLA_LOG_ENCODING");
        // Listening comes after the stop handlers, so the signal below is a clean stop.
        ASSERT_TRUE(server.wait_for_output(listening + "\r\n")) << server.output();
        server.send_signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(), 0);
    }
}
#endif

TEST(ServerBinary, AStdoutNobodyReadsNeitherStopsTheServerNorItsStop) {
    // Lines from many addresses, each within its own allowance, fill the pipe many times over.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    const std::uint16_t port = find_free_port();
    TempDir dir;
    dir.write_file("zembrola.ini", config_with_port(port));
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();

    // From here on nothing reads the server's output.
    int answered = 0;
    for (std::uint8_t octet = 10; octet < 60; ++octet) {
        RawPeer peer(octet);
        for (int i = 0; i < 150; ++i) {
            peer.send_to(port, std::string_view("HELLO0.99", 10));
            if (!peer.receive(5000)) break;
            ++answered;
        }
        if (answered < (octet - 9) * 150) break; // stuck: no need to go on
    }
    EXPECT_EQ(answered, 50 * 150) << "the server stopped answering";
    RawPeer pinger(2);
    pinger.send_to(port, std::string_view("PING", 5));
    const auto pong = pinger.receive(10000);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(std::string(pong->begin(), pong->end()), std::string("PONG", 5));

    // Read again, the log says how many lines it dropped, before the next line it takes.
    const std::string dropped = format_text(TXT_LOG_LINES_DROPPED, 0ULL);
    const std::string dropped_tail = dropped.substr(dropped.find('0') + 1);
    RawPeer late(60);
    bool told = false;
    for (int i = 0; i < 100 && !told; ++i) {
        late.send_to(port, std::string_view("HELLO0.99", 10));
        told = server.wait_for_output(dropped_tail, 200ms);
    }
    EXPECT_TRUE(told) << "no line says how many lines were dropped";

    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(30s), 0);
    EXPECT_NE(server.output().find(TXT_SIGINT), std::string::npos);
}

} // namespace
