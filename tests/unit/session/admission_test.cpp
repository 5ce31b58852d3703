#include "base/format_text.h"
#include "session/admission.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

BYTES datagram(std::string_view text, bool with_zero) {
    BYTES bytes(text.begin(), text.end());
    if (with_zero) bytes.push_back(0);
    return bytes;
}

TEST(Handshake, ClassifiesByTheBytesAlone) {
    struct CASE {
        BYTES bytes;
        HANDSHAKE_KIND kind;
    };
    const CASE cases[] = {
        {datagram("PING", true), HANDSHAKE_KIND::ping},
        {datagram("PING", false), HANDSHAKE_KIND::ignored},
        {BYTES{'P', 'I', 'N', 'G', 0, 'x', 'y'}, HANDSHAKE_KIND::ping},
        {datagram("HELLO0.83", true), HANDSHAKE_KIND::hello},
        {datagram("HELLO0.82", true), HANDSHAKE_KIND::wrong_version},
        {datagram("HELLO0.830", true), HANDSHAKE_KIND::wrong_version},
        {datagram("HELLO0.83", false), HANDSHAKE_KIND::hello}, // nine bytes: not checked
        {datagram("HELLO0.", false), HANDSHAKE_KIND::hello},
        {datagram("HELLO", true), HANDSHAKE_KIND::hello}, // six bytes
        {datagram("HELLO", false), HANDSHAKE_KIND::ignored},
        {BYTES{'H', 'E', 'L', 'L', 'O', '0', '.', '8', '3', 0, 'x'}, HANDSHAKE_KIND::hello},
        {datagram("hello0.83", true), HANDSHAKE_KIND::ignored},
        {datagram("PONG", true), HANDSHAKE_KIND::ignored},
        {{}, HANDSHAKE_KIND::ignored},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(classify_handshake(c.bytes), c.kind)
            << std::string(c.bytes.begin(), c.bytes.end()) << " (" << c.bytes.size() << ")";
}

TEST(Handshake, PingGetsPongWithItsZeroAndNothingElse) {
    TEST_SERVER t;
    RAW_PEER peer(2);
    peer.send_to(t.port(), datagram("PING", true));
    t.pump();
    EXPECT_EQ(peer.receive(5000), datagram("PONG", true));
    peer.send_to(t.port(), datagram("PING", false));
    t.pump();
    EXPECT_FALSE(peer.receive(20).has_value());
    EXPECT_TRUE(t.server.users.empty());
    EXPECT_EQ(t.log.messages().size(), 2u); // the start-up lines only
}

TEST(Handshake, WrongVersionGetsVerAndIsLogged) {
    TEST_SERVER t;
    RAW_PEER peer(2);
    peer.send_to(t.port(), datagram("HELLO0.82", true));
    t.pump();
    EXPECT_EQ(peer.receive(5000), datagram("VER", true));
    EXPECT_TRUE(t.log.contains(format_text(TXT_HELLO_WRONG_VERSION, "127.0.0.2", peer.port())));
    EXPECT_TRUE(t.server.users.empty());
}

TEST(Handshake, EveryHelloMakesANewConnectingSessionOnItsOwnPort) {
    TEST_SERVER t;
    PROTOCOL_CLIENT client(2);
    const auto first = t.hello(client);
    const auto second = t.hello(client, "HELLO0.");
    ASSERT_TRUE(first && second);
    PROTOCOL_CLIENT probe(3);
    ASSERT_TRUE(probe.accept_reply(*first));
    const std::uint16_t first_port = probe.session_port();
    ASSERT_TRUE(probe.accept_reply(*second));
    EXPECT_NE(first_port, probe.session_port());
    EXPECT_NE(first_port, t.port());
    EXPECT_EQ(*first, "HELLOD00D" + std::to_string(first_port));

    ASSERT_EQ(t.server.users.size(), 2u);
    EXPECT_EQ(t.server.users[0]->id, 0u);
    EXPECT_EQ(t.server.users[1]->id, 1u);
    EXPECT_EQ(t.server.users[0]->status, user_status::connecting);
    EXPECT_EQ(t.server.users[0]->socket->peer.port, client.address().port);
    const std::string applied = format_text(TXT_HELLO_APPLIED, "127.0.0.2", client.address().port);
    const auto lines = t.log.messages();
    ASSERT_EQ(lines.size(), 6u); // after the two start-up lines
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{applied, TXT_HELLO_PENDING, applied, TXT_HELLO_PENDING}));
}

TEST(Handshake, SevenByteHelloIsAdmittedWithTheReplyAndItsZero) {
    TEST_SERVER t;
    RAW_PEER peer(2);
    peer.send_to(t.port(), datagram("HELLO0.", false));
    t.pump();
    const auto reply = peer.receive(5000);
    ASSERT_TRUE(reply.has_value());
    const std::string expected =
        "HELLOD00D" + std::to_string(t.server.users[0]->socket->local_port());
    EXPECT_EQ(*reply, datagram(expected, true));
}

TEST(Handshake, ServerFullCountsOnlyLoggedInUsers) {
    ZEMBROLA_SETTINGS settings;
    settings.max_users = 1;
    TEST_SERVER t(settings);
    std::vector<std::unique_ptr<PROTOCOL_CLIENT>> waiting;
    for (std::uint8_t octet = 10; octet < 15; ++octet) {
        waiting.push_back(std::make_unique<PROTOCOL_CLIENT>(octet));
        ASSERT_TRUE(t.admit(*waiting.back()));
    }
    PROTOCOL_CLIENT ann(2);
    t.log_in(ann, "ann");
    ASSERT_EQ(t.server.users.size(), 6u);

    RAW_PEER late(3);
    late.send_to(t.port(), datagram("HELLO0.83", true));
    t.pump();
    EXPECT_EQ(late.receive(5000), datagram("TOO", true));
    EXPECT_TRUE(t.log.contains(format_text(TXT_HELLO_SERVER_FULL, "127.0.0.3", late.port())));
    EXPECT_EQ(t.server.users.size(), 6u);
}

TEST(Handshake, OneDatagramPerPassAndOversizedOnesVanish) {
    TEST_SERVER t;
    RAW_PEER peer(2);
    peer.send_to(t.port(), BYTES(256, 'H'));
    for (int i = 0; i < 3; ++i) peer.send_to(t.port(), datagram("PING", true));
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 0, 0), 1);
    run_pass(t.server); // takes the oversized one: no reply
    EXPECT_FALSE(peer.receive(20).has_value());
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 0, 0), 1);
    run_pass(t.server);
    EXPECT_TRUE(peer.receive(5000).has_value());
    EXPECT_FALSE(peer.receive(20).has_value());
    t.pump();
    EXPECT_TRUE(peer.receive(5000).has_value());
    EXPECT_TRUE(peer.receive(5000).has_value());
}

} // namespace
