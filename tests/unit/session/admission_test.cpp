#include "base/format_text.h"
#include "platform/unique_socket.h"
#include "session/admission.h"
#include "support/test_server.h"
#include "transport/socket_watch.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

Bytes datagram(std::string_view text, bool with_zero) {
    Bytes bytes(text.begin(), text.end());
    if (with_zero) bytes.push_back(0);
    return bytes;
}

TEST(Handshake, ClassifiesByTheBytesAlone) {
    struct Case {
        Bytes bytes;
        HandshakeKind kind;
    };
    const Case cases[] = {
        {datagram("PING", true), HandshakeKind::ping},
        {datagram("PING", false), HandshakeKind::ignored},
        {Bytes{'P', 'I', 'N', 'G', 0, 'x', 'y'}, HandshakeKind::ping},
        {datagram("HELLO0.83", true), HandshakeKind::hello},
        {datagram("HELLO0.82", true), HandshakeKind::wrong_version},
        {datagram("HELLO0.830", true), HandshakeKind::wrong_version},
        {datagram("HELLO0.83", false), HandshakeKind::hello}, // nine bytes: not checked
        {datagram("HELLO0.", false), HandshakeKind::hello},
        {datagram("HELLO", true), HandshakeKind::hello}, // six bytes
        {datagram("HELLO", false), HandshakeKind::ignored},
        {Bytes{'H', 'E', 'L', 'L', 'O', '0', '.', '8', '3', 0, 'x'}, HandshakeKind::hello},
        {datagram("hello0.83", true), HandshakeKind::ignored},
        {datagram("PONG", true), HandshakeKind::ignored},
        {{}, HandshakeKind::ignored},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_handshake(c.bytes), c.kind)
            << std::string(c.bytes.begin(), c.bytes.end()) << " (" << c.bytes.size() << ")";
}

TEST(Handshake, PingGetsPongWithItsZeroAndNothingElse) {
    TestServer t;
    RawPeer peer(2);
    peer.send_to(t.port(), datagram("PING", true));
    t.pump();
    EXPECT_EQ(peer.receive(5000), datagram("PONG", true));
    peer.send_to(t.port(), datagram("PING", false));
    t.pump();
    EXPECT_FALSE(peer.receive(20).has_value());
    EXPECT_TRUE(t.server.users.empty());
    EXPECT_EQ(t.log.messages().size(), 3u); // the start-up lines only
}

TEST(Handshake, WrongVersionGetsVerAndIsLogged) {
    TestServer t;
    RawPeer peer(2);
    peer.send_to(t.port(), datagram("HELLO0.82", true));
    t.pump();
    EXPECT_EQ(peer.receive(5000), datagram("VER", true));
    EXPECT_TRUE(t.log.contains(format_text(TXT_HELLO_WRONG_VERSION, "127.0.0.2", peer.port())));
    EXPECT_TRUE(t.server.users.empty());
}

TEST(Handshake, EveryHelloMakesANewConnectingSessionOnItsOwnPort) {
    TestServer t;
    ProtocolClient client(2);
    const auto first = t.hello(client);
    const auto second = t.hello(client, "HELLO0.");
    ASSERT_TRUE(first && second);
    ProtocolClient probe(3);
    ASSERT_TRUE(probe.accept_reply(*first));
    const std::uint16_t first_port = probe.session_port();
    ASSERT_TRUE(probe.accept_reply(*second));
    EXPECT_NE(first_port, probe.session_port());
    EXPECT_NE(first_port, t.port());
    EXPECT_EQ(*first, "HELLOD00D" + std::to_string(first_port));

    ASSERT_EQ(t.server.users.size(), 2u);
    EXPECT_EQ(t.server.users[0]->id, 0u);
    EXPECT_EQ(t.server.users[1]->id, 1u);
    EXPECT_EQ(t.server.users[0]->status, UserStatus::connecting);
    EXPECT_EQ(t.server.users[0]->socket->peer.port, client.address().port);
    const std::string applied = format_text(TXT_HELLO_APPLIED, "127.0.0.2", client.address().port);
    const auto lines = t.log.messages();
    ASSERT_EQ(lines.size(), 7u); // after the three start-up lines
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{applied, TXT_HELLO_PENDING, applied, TXT_HELLO_PENDING}));
}

TEST(Handshake, SevenByteHelloIsAdmittedWithTheReplyAndItsZero) {
    TestServer t;
    RawPeer peer(2);
    peer.send_to(t.port(), datagram("HELLO0.", false));
    t.pump();
    const auto reply = peer.receive(5000);
    ASSERT_TRUE(reply.has_value());
    const std::string expected =
        "HELLOD00D" + std::to_string(t.server.users[0]->socket->local_port());
    EXPECT_EQ(*reply, datagram(expected, true));
}

TEST(Handshake, ServerFullCountsOnlyLoggedInUsers) {
    Settings settings;
    settings.max_users = 1;
    TestServer t(settings);
    std::vector<std::unique_ptr<ProtocolClient>> waiting;
    for (std::uint8_t octet = 10; octet < 15; ++octet) {
        waiting.push_back(std::make_unique<ProtocolClient>(octet));
        ASSERT_TRUE(t.admit(*waiting.back()));
    }
    ProtocolClient ann(2);
    t.log_in(ann, "ann");
    ASSERT_EQ(t.server.users.size(), 6u);

    RawPeer late(3);
    late.send_to(t.port(), datagram("HELLO0.83", true));
    t.pump();
    EXPECT_EQ(late.receive(5000), datagram("TOO", true));
    EXPECT_TRUE(t.log.contains(format_text(TXT_HELLO_SERVER_FULL, "127.0.0.3", late.port())));
    EXPECT_EQ(t.server.users.size(), 6u);
}

TEST(Handshake, OneDatagramPerPassAndOversizedOnesVanish) {
    TestServer t;
    RawPeer peer(2);
    peer.send_to(t.port(), Bytes(256, 'H'));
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

// With no handle left for it in the readiness wait, a session's socket would never be
// heard: the client is told TOO, not a port nobody listens on.
TEST(Handshake, AHelloFindingTheHandleTableFullIsRefused) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TestServer t;
    std::vector<platform::UniqueSocket> sockets;
    std::vector<SocketWatch> watches;
    while (t.server.sockets.socket_table().size() < SocketRegistry::max_handles) {
        sockets.emplace_back(platform::udp_create());
        ASSERT_TRUE(sockets.back());
        watches.emplace_back(t.server.sockets, sockets.back().get());
    }
    RawPeer peer(2);
    peer.send_to(t.port(), datagram("HELLO0.83", true));
    t.pump();
    EXPECT_EQ(peer.receive(5000), datagram("TOO", true));
    EXPECT_TRUE(t.log.contains(format_text(TXT_HELLO_NO_HANDLE, "127.0.0.2", peer.port())));
    EXPECT_TRUE(t.server.users.empty());
    EXPECT_EQ(t.server.sockets.socket_table().size(), SocketRegistry::max_handles);

    // Once a handle is free, the next one gets in and is heard.
    watches.pop_back();
    ProtocolClient ann(3);
    ASSERT_TRUE(t.admit(ann));
    t.send(ann, wire::USER_INFO, "ann", wire::FieldWriter().text("Emu32").u8(1));
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
}

// `length` consecutive ports nobody holds at the moment, for a SessionPorts range, within
// the 500 ports from `area`. The areas lie above the range the system hands out for port 0
// (32768-60999 by default) and above those find_free_port picks, and each test has one of
// its own: tests running side by side cannot take each other's ports between this check
// and the server's bind.
std::uint16_t free_port_run(int length, int area) {
    for (int first = area; first + length <= std::min(area + 500, 65536); first += 97) {
        std::vector<platform::UniqueSocket> held;
        bool all_free = true;
        for (int i = 0; i < length && all_free; ++i) {
            held.emplace_back(platform::udp_create());
            all_free = held.back() && platform::socket_bind_any(
                                          held.back().get(), static_cast<std::uint16_t>(first + i));
        }
        if (all_free) return static_cast<std::uint16_t>(first);
    }
    return 0;
}

std::uint16_t session_port_of(TestServer& t, ProtocolClient& client) {
    const User* user = t.user_of(client);
    return user == nullptr ? 0 : static_cast<std::uint16_t>(user->socket->local_port());
}

TEST(SessionPorts, EachSessionTakesAFreePortOfTheRangeAndAFullRangeTurnsTheNextAway) {
    const std::uint16_t first = free_port_run(3, 64000);
    ASSERT_NE(first, 0);
    Settings settings;
    settings.session_ports = {first, first + 2};
    TestServer t(settings);
    ProtocolClient ann(2), bob(3), cat(4), dan(5), eve(6);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    t.log_in(cat, "cat");
    std::vector<int> ports{session_port_of(t, ann), session_port_of(t, bob),
                           session_port_of(t, cat)};
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<int>{first, first + 1, first + 2}));

    // The fourth is told port 0 and its session ends, as when a socket cannot be opened.
    t.log.clear();
    EXPECT_EQ(t.hello(dan), "HELLOD00D0");
    EXPECT_TRUE(t.log.contains(format_text(TXT_SESSION_PORTS_FULL, first, first + 2)));
    t.pump();
    EXPECT_EQ(t.user_of(dan), nullptr);
    EXPECT_EQ(t.server.users.size(), 3u);

    // A port given back is found again, and the others' sessions carry on.
    const std::uint16_t bob_port = session_port_of(t, bob);
    const std::uint16_t ann_port = session_port_of(t, ann);
    t.send(bob, wire::USER_QUIT, {}, wire::FieldWriter().u16(0).text("bye"));
    ASSERT_EQ(t.user_of(bob), nullptr);
    t.log_in(eve, "eve");
    EXPECT_EQ(session_port_of(t, eve), bob_port);
    EXPECT_EQ(session_port_of(t, ann), ann_port);
    t.partyline_chat(ann, "hi");
    EXPECT_EQ(eve.receive_with(wire::PARTYLINE_CHAT, 1).size(), 1u);
}

TEST(SessionPorts, APortHeldByAnotherProgramIsPassedOver) {
    const std::uint16_t first = free_port_run(3, 64500);
    ASSERT_NE(first, 0);
    platform::UniqueSocket squatter(platform::udp_create());
    ASSERT_TRUE(platform::socket_bind_any(squatter.get(), static_cast<std::uint16_t>(first)));
    Settings settings;
    settings.session_ports = {first, first + 2};
    TestServer t(settings);
    ProtocolClient ann(2), bob(3), cat(4);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    std::vector<int> ports{session_port_of(t, ann), session_port_of(t, bob)};
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<int>{first + 1, first + 2}));
    EXPECT_EQ(t.hello(cat), "HELLOD00D0");
}

// A range taken over by other programs must not make one HELLO try every port of it: the
// search gives up after a bounded number.
TEST(SessionPorts, OneSearchTriesABoundedNumberOfPortsHeldByOthers) {
    const int length = max_foreign_port_tries + 6;
    const std::uint16_t first = free_port_run(length, 65000);
    ASSERT_NE(first, 0);
    std::vector<platform::UniqueSocket> squatters;
    for (int i = 0; i < length; ++i) {
        squatters.emplace_back(platform::udp_create());
        ASSERT_TRUE(platform::socket_bind_any(squatters.back().get(),
                                              static_cast<std::uint16_t>(first + i)));
    }
    ManualClock clock;
    CaptureLog log{clock};
    SocketRegistry registry;
    UdpSocket socket(registry, log);
    const SessionPortRange range{first, first + length - 1};
    EXPECT_EQ(open_in_port_range(socket, UserList{}, range, first), 1);
    // A free port farther than the bound from the start is not reached; from nearer it is.
    squatters[length - 2] = platform::UniqueSocket();
    EXPECT_EQ(open_in_port_range(socket, UserList{}, range, first), 1);
    EXPECT_EQ(open_in_port_range(socket, UserList{}, range, first + 6), 0);
    EXPECT_EQ(socket.local_port(), first + length - 2);
}

// Whoever forges a HELLO never sees the answer; with ports handed out in order, it would
// know the port all the same and could drive the session blind.
TEST(SessionPorts, PortsAreHandedOutInNoOrderAnOutsiderCouldFollow) {
    constexpr int length = 30;
    const std::uint16_t first = free_port_run(length, 65500);
    ASSERT_NE(first, 0);
    Settings settings;
    settings.session_ports = {first, first + length - 1};
    TestServer t(settings);
    std::vector<int> ports;
    for (int i = 0; i < 24; ++i) {
        ProtocolClient client(2);
        ASSERT_TRUE(t.admit(client));
        ports.push_back(session_port_of(t, client));
        t.send(client, wire::USER_QUIT, {}, wire::FieldWriter().u16(0).text("bye"));
        ASSERT_TRUE(t.server.users.empty());
    }
    int next_in_line = 0;
    for (std::size_t i = 1; i < ports.size(); ++i) {
        EXPECT_GE(ports[i], first);
        EXPECT_LE(ports[i], first + length - 1);
        next_in_line += ports[i] == (ports[i - 1] == first + length - 1 ? first : ports[i - 1] + 1);
    }
    // By chance about one in thirty; handed out in order, all of them.
    EXPECT_LT(next_in_line, 12) << testing::PrintToString(ports);
    std::sort(ports.begin(), ports.end());
    const auto distinct = std::unique(ports.begin(), ports.end()) - ports.begin();
    EXPECT_GT(distinct, 8) << "about sixteen of thirty by chance";
}

} // namespace
