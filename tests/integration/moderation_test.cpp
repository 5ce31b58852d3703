// The real binary in a folder of its own: bans.txt read at start-up (bad lines told, the
// rest holding), an admin's ban written to it, and that ban holding after a restart until
// the admin lifts it.
#include "base/budgets.h"
#include "base/format_text.h"
#include "support/process.h"
#include "support/protocol_client.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Loopback addresses of this file's clients, apart from those other tests use.
constexpr std::uint8_t admin_octet = 161;
constexpr std::uint8_t banned_octet = 162;
constexpr std::uint8_t guest_octet = 163;
constexpr std::uint8_t pinger_octet = 164;

bool answered(std::uint16_t port, std::uint8_t octet) {
    ProtocolClient client(octet);
    return client.handshake(port, 300);
}

// Logs in as an emulator does against a server that runs on its own.
void log_in(ProtocolClient& client, std::uint16_t port, const char* name) {
    ASSERT_TRUE(client.handshake(port, 2000));
    client.send_user_info(name, "Emu32", 1);
    for (int probe = 0; probe < 4; ++probe) {
        const auto message = client.receive(2000);
        ASSERT_TRUE(message && message->type == wire::PING_PROBE) << "probe " << probe;
        client.send_ping_reply();
    }
    const auto joined = client.receive_with(wire::USER_JOINED, 1, 2000);
    ASSERT_FALSE(joined.empty());
}

// The admin's line and the one answer it draws.
std::string command(ProtocolClient& admin, const std::string& line) {
    admin.receive_all();
    admin.send(wire::PARTYLINE_CHAT, {}, wire::FieldWriter().text(line));
    const auto answers = admin.receive_with(wire::SERVER_MESSAGE, 1, 2000);
    for (const auto& message : answers)
        if (message.type == wire::SERVER_MESSAGE) return message.fields().text();
    return {};
}

TEST(ModerationBinary, ABanHoldsAcrossARestartAndACorruptFileDoesNotStopTheStart) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TempDir dir;
    const std::uint16_t port = find_free_port();
    dir.write_file("zembrola.ini", "Port=" + std::to_string(port) +
                                       "\r\nPublic=0\r\nAllowWebAccess=0\r\nAdminAddress=127.0.0." +
                                       std::to_string(admin_octet) +
                                       "\r\nAdminPassword=open sesame\r\n");
    // Saved by Notepad: a byte-order mark before the first ban.
    dir.write_file("bans.txt", "\xEF\xBB\xBF"
                               "127.0.0.162 forever manual\n"
                               "\x01\x02 not a ban at all \xFF\n" +
                                   std::string(100'000, 'z') + "\n");
    const std::string listening = format_text(TXT_LISTENING, port);
    {
        ServerProcess server(ZEMBROLA_BINARY, dir.path());
        ASSERT_TRUE(server.wait_for_output(listening)) << server.output();
        EXPECT_TRUE(server.wait_for_output(format_text(TXT_BANS_BAD_LINE, "bans.txt", 2)));
        EXPECT_TRUE(server.wait_for_output(
            format_text(TXT_BANS_LINE_TOO_LONG, "bans.txt", 3, int(budget::ban_line_bytes))));
        EXPECT_TRUE(server.wait_for_output(format_text(TXT_BANS_READ, 1, "bans.txt", 0ULL)));
        EXPECT_FALSE(answered(port, banned_octet));
        EXPECT_TRUE(answered(port, guest_octet));

        EXPECT_TRUE(server.wait_for_output(format_text(TXT_ADMIN_ON_FROM, "127.0.0.161/32")));
        ProtocolClient admin(admin_octet);
        log_in(admin, port, "boss");
        // From the admin's address, but without the password: chat like any other line.
        EXPECT_EQ(command(admin, "/ban 127.0.0.163"), "");
        EXPECT_TRUE(answered(port, guest_octet));
        EXPECT_EQ(command(admin, "/admin open sesame"), TXT_ADMIN_PROVEN);
        // The guest's login in flight ends with the ban, unless it stalled out already.
        const std::string banned =
            format_text(TXT_ADMIN_BANNED, "127.0.0.163", TXT_ADMIN_FOREVER, 0);
        EXPECT_TRUE(
            command(admin, "/ban 127.0.0.163").starts_with(banned.substr(0, banned.find(';'))));
        EXPECT_FALSE(answered(port, guest_octet));
        server.send_signal(SIGINT);
        EXPECT_EQ(server.wait_exit(), 0);
    }
    std::ifstream file(dir.path() / "bans.txt", std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_NE(written.str().find("\n127.0.0.162 forever manual\n127.0.0.163 forever manual\n"),
              std::string::npos)
        << written.str();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bans.txt.tmp"));

    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    ASSERT_TRUE(server.wait_for_output(listening)) << server.output();
    EXPECT_TRUE(server.wait_for_output(format_text(TXT_BANS_READ, 2, "bans.txt", 0ULL)));
    EXPECT_FALSE(answered(port, guest_octet));
    ProtocolClient admin(admin_octet);
    log_in(admin, port, "boss");
    EXPECT_EQ(command(admin, "/admin open sesame"), TXT_ADMIN_PROVEN);
    EXPECT_EQ(command(admin, "/unban 127.0.0.163"), format_text(TXT_ADMIN_UNBANNED, "127.0.0.163"));
    EXPECT_TRUE(answered(port, guest_octet));
    EXPECT_FALSE(answered(port, banned_octet));
    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A container's pids limit, a process limit, or stacks too big for the address space: no
// thread can start. The server still answers, logs in, logs and keeps its bans.
TEST(ModerationBinary, WhereNoThreadCanStartTheServerRunsAndKeepsItsBansAtTheStop) {
    rlimit stack{};
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
    constexpr rlim_t thread_stack = rlim_t{1} << 30;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < thread_stack)
        GTEST_SKIP() << "the stack limit cannot be raised here";
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TempDir dir;
    const std::uint16_t port = find_free_port();
    dir.write_file("zembrola.ini", "Port=" + std::to_string(port) +
                                       "\nPublic=0\nAllowWebAccess=0\nAdminPassword=pw\n");
    // Each thread's stack is as large as the stack limit: 1 GiB, in 512 MiB of address space.
    dir.write_file("limited.sh", std::string("#!/bin/sh\nulimit -s 1048576 && ulimit -v 524288 && "
                                             "exec '") +
                                     ZEMBROLA_BINARY + "'\n");
    std::filesystem::permissions(dir.path() / "limited.sh", std::filesystem::perms::owner_all);
    {
        ServerProcess server(dir.path() / "limited.sh", dir.path());
        ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();
        EXPECT_NE(server.output().find("Log: no thread can be started"), std::string::npos);

        ProtocolClient pinger(pinger_octet);
        pinger.send_handshake(port, "PING");
        EXPECT_EQ(pinger.receive_handshake_reply(2000), "PONG");
        ProtocolClient admin(admin_octet);
        log_in(admin, port, "boss");
        EXPECT_EQ(command(admin, "/admin pw"), TXT_ADMIN_PROVEN);
        EXPECT_TRUE(command(admin, "/ban 127.0.0.163").starts_with("127.0.0.163 banned"));
        EXPECT_TRUE(server.wait_for_output("Bans: no thread can be started")) << server.output();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bans.txt"));
        server.send_signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(), 0);
    }
    std::ifstream file(dir.path() / "bans.txt", std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_NE(written.str().find("\n127.0.0.163 forever manual\n"), std::string::npos);
}
#endif

} // namespace
