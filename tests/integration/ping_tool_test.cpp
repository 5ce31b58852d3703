// zembrola_ping, the health check that container runtimes and monitors run: PONG from the real
// server on the port it gives or the one zembrola.ini in its working folder gives, and a
// failing exit code when nothing answers or the question is wrong.
#include "base/format_text.h"
#include "support/command.h"
#include "support/process.h"
#include "support/raw_peer.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

CommandResult ping(const std::vector<std::string>& arguments, const TempDir& dir) {
    std::vector<std::string> argv{ZEMBROLA_PING_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv, std::chrono::seconds(20), {.working_dir = dir.path()});
}

TEST(PingTool, PongFromTheServerOnItsPortOrTheFilesAndAFailureOnceItStopped) {
    TempDir dir;
    const std::uint16_t port = find_free_port();
    const std::string port_text = std::to_string(port);
    dir.write_file("zembrola.ini", "Port=" + port_text + "\r\nPublic=0\r\nAllowWebAccess=0\r\n");
    {
        ServerProcess server(ZEMBROLA_BINARY, dir.path());
        ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();
        for (const auto& arguments : {std::vector<std::string>{}, std::vector{port_text}}) {
            const CommandResult result = ping(arguments, dir);
            EXPECT_EQ(result.exit_code, 0) << arguments.size();
            EXPECT_EQ(result.output, "PONG\n");
        }
        server.send_signal(SIGINT);
        EXPECT_EQ(server.wait_exit(), 0);
    }
    EXPECT_EQ(ping({port_text}, dir).exit_code, 1);
    EXPECT_EQ(ping({}, dir).exit_code, 1);
}

TEST(PingTool, AWrongQuestionOrAPortTheSystemChoosesIsRefused) {
    TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
    };
    const Case cases[] = {
        {{"0"}, 2},      {{"65536"}, 2}, {{"27888x"}, 2}, {{""}, 2},
        {{"1", "2"}, 2}, {{"-p"}, 2},    {{"--help"}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ping(c.arguments, dir).exit_code, c.exit_code) << c.arguments.front();
    dir.write_file("zembrola.ini", "Port=0\r\n");
    EXPECT_EQ(ping({}, dir).exit_code, 1);
}

} // namespace
