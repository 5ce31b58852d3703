/*
 * Runs the server binary in a temporary folder and takes one client through handshake, login and
 * quit over loopback. Both sides are checked: the messages the client receives and the lines the
 * server prints. Asserts guard the results that later steps build on.
 */
#include "base/format_text.h"
#include "support/process.h"
#include "support/protocol_client.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

TEST(RealServerLogin, ClientHandshakesAndLogsInEndToEnd) {
    TempDir dir;
    const std::uint16_t port = find_free_port();
    dir.write_file("zembrola.ini", "Port=" + std::to_string(port) +
                                       "\nPublic=0\nAllowWebAccess=0\nMotdLine=welcome\n");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    // The client starts only once the server reports its port; a handshake sent earlier could
    // arrive before anyone listens.
    ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port)));

    ProtocolClient client(2);
    ASSERT_TRUE(client.handshake(port, 2000));
    EXPECT_NE(client.session_port(), port);

    client.send_user_info("ann", "Emu32", 2);
    std::vector<wire::Message> received;
    for (int probe = 0; probe < 4; ++probe) {
        // Exactly four probes are expected, each answered before the next is awaited.
        auto message = client.receive(2000);
        ASSERT_TRUE(message.has_value()) << "probe " << probe;
        ASSERT_EQ(message->type, wire::PING_PROBE);
        client.send_ping_reply();
    }
    for (int i = 0; i < 3; ++i) {
        auto message = client.receive(2000);
        ASSERT_TRUE(message.has_value()) << "message " << i;
        received.push_back(*message);
    }
    EXPECT_EQ(types_of(received),
              (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED, wire::SERVER_MESSAGE}));
    // Index 1 exists, because the loop above asserted three messages.
    EXPECT_EQ(received[1].name, "ann");
    EXPECT_TRUE(server.wait_for_output(TXT_HELLO_PENDING));
    // The ping measured over loopback is not known in advance; the id is, as the first client.
    const std::string login_line = format_text(TXT_LOGIN_OK, "ann", 0, 0);
    // Cuts the expected text before ", Ping", so that only the part ahead of the measured value
    // has to match.
    EXPECT_TRUE(server.wait_for_output(login_line.substr(0, login_line.find(", Ping"))));

    client.send_quit("bye");
    auto quit = client.receive(2000);
    ASSERT_TRUE(quit.has_value());
    EXPECT_EQ(quit->type, wire::USER_QUIT);
    EXPECT_TRUE(server.wait_for_output(format_text(TXT_QUIT_LOG, "ann")));

    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

} // namespace
