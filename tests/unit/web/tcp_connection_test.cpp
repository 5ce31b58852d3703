/*
 * These tests run outgoing connections against a listener over real loopback sockets, with every
 * socket in the one test thread. Nothing moves by itself: bytes written are only queued, and a
 * call to step() resolves, connects, sends and receives. The tests therefore call step() in a loop
 * until a state or byte count is reached. Small rings make bytes wrap, fill up and arrive in
 * pieces, so both ring ends are checked along with state changes, closing and error texts.
 */
#include "web/tcp_connection.h"
#include "web/tcp_listener.h"

#include "support/fake_name_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using platform::NetAddress;

// Port 0 lets the system pick a free port; tests read the real one back with local_port().
const NetAddress loopback = NetAddress::from_ipv4(127, 0, 0, 1, 0);

// Calls `work` until `done` holds, for at most five seconds.
bool pump(const std::function<void()>& work, const std::function<bool()>& done) {
    // The work runs before the first check, so a condition that already holds still gets one
    // round, and success returns without a sleep.
    for (int i = 0; i < 5000; ++i) {
        work();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// An outgoing connection and the accepted end of it, both on loopback.
struct TcpPair {
    // Members are built in this order, so the listener is already open when the constructor body
    // connects to its port.
    TcpListener listener{0, loopback};
    TcpConnection client;
    std::unique_ptr<TcpConnection> server;

    TcpPair(int client_send, int client_receive, int server_send = 64, int server_receive = 64)
        : client(nullptr, client_send, client_receive) {
        EXPECT_TRUE(listener.is_open());
        client.connect_to("127.0.0.1", std::uint16_t(listener.local_port()));
        EXPECT_TRUE(pump(
            [&] {
                (void)client.step();
                // An accept with nobody waiting returns null, so without this check a later round
                // would replace the accepted end with null.
                if (!server) server = listener.accept_connection(server_send, server_receive);
            },
            [&] { return client.state() == TcpState::connected && server != nullptr; }));
    }

    // Steps the accepted end until it has received `count` bytes in all; returns them.
    std::string receive_on_server(std::size_t count) {
        // The count is a minimum: whatever has arrived is kept, so surplus bytes show up in the
        // caller's comparison. A timeout is not reported here but appears there as a short string.
        std::string got;
        pump(
            [&] {
                (void)server->step();
                char buffer[256];
                got.append(buffer, server->read(buffer, sizeof buffer));
            },
            [&] { return got.size() >= count; });
        return got;
    }

    void send_from_server(std::string_view bytes) {
        // A failed ASSERT leaves only this helper, not the test that called it. An empty send
        // queue means the system has the bytes; the client must still step to receive them.
        ASSERT_EQ(server->write(bytes.data(), bytes.size()), 0);
        ASSERT_TRUE(
            pump([&] { (void)server->step(); }, [&] { return server->send_pending() == 0; }));
    }
};

TEST(TcpConnection, ConnectsToADottedAddressWithoutAResolver) {
    TcpPair pair(64, 64);
    ASSERT_EQ(pair.client.state(), TcpState::connected);
    EXPECT_EQ(pair.client.peer_address().ip_text(), "127.0.0.1");
    EXPECT_EQ(pair.client.peer_address().port, pair.listener.local_port());
    EXPECT_EQ(pair.client.local_address().ip_text(), "127.0.0.1");
    EXPECT_EQ(pair.server->peer_address().port, pair.client.local_address().port);
    EXPECT_EQ(pair.server->port(), 0);
    EXPECT_EQ(pair.server->state(), TcpState::connected);
}

TEST(TcpConnection, WriteOfExactlySendFreeFitsAndOneMoreQueuesNothing) {
    // No socket is needed, because write only queues. It takes all or nothing: with 10 of 16 bytes
    // queued, 7 more are refused with -1 and the queue stays at 10, while 6 fill it exactly.
    // write_some takes what fits instead, which is 0 bytes once the ring is full.
    TcpConnection connection(nullptr, 16, 16);
    const std::string bytes(17, 'x');
    ASSERT_EQ(connection.write(bytes.data(), 10), 0);
    EXPECT_EQ(connection.send_free(), 6u);
    EXPECT_EQ(connection.write(bytes.data(), 7), -1);
    EXPECT_EQ(connection.send_pending(), 10u);
    EXPECT_EQ(connection.write(bytes.data(), 6), 0);
    EXPECT_EQ(connection.send_free(), 0u);
    EXPECT_EQ(connection.write(bytes.data(), 1), -1);
    EXPECT_EQ(connection.write_some(bytes.data(), 5), 0u);
}

TEST(TcpConnection, QueuedBytesWrapAroundTheSendRingAndGoOutInOneStep) {
    TcpPair pair(8, 64);
    ASSERT_EQ(pair.client.write("abcdef", 6), 0);
    // Starting at -1, a value no send would give, exposes a step that never writes the count.
    int sent = -1;
    ASSERT_EQ(pair.client.step(-1, -1, &sent, nullptr), 1);
    ASSERT_EQ(sent, 6);
    // The next eight bytes land at 6, 7, then 0 to 5 of the ring.
    EXPECT_EQ(pair.client.write_some("ghijklmnop", 10), 8u);
    ASSERT_EQ(pair.client.step(-1, -1, &sent, nullptr), 1);
    EXPECT_EQ(sent, 8) << "both parts of the ring in one step";
    EXPECT_EQ(pair.client.send_pending(), 0u);
    EXPECT_EQ(pair.receive_on_server(14), "abcdefghijklmn");
}

TEST(TcpConnection, SendBudgetLimitsWhatOneStepSends) {
    TcpPair pair(8, 64);
    ASSERT_EQ(pair.client.write("abcdef", 6), 0);
    int sent = -1;
    (void)pair.client.step(4, -1, &sent, nullptr);
    // The first argument caps what one step sends: of six queued bytes four go out and "ef" stays
    // queued.
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(pair.client.send_pending(), 2u);
    (void)pair.client.step(0, -1, &sent, nullptr);
    // A budget of 0 sends nothing, unlike -1, which sets no limit. The server therefore gets just
    // "abcd".
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(pair.receive_on_server(4), "abcd");
}

TEST(TcpConnection, ReceivedBytesComeOutInOrderThroughASmallRingCutAtEverySplitPoint) {
    // These 40 bytes mix CR LF, lone LF, lone CR and LF CR, so a layer that altered line ends
    // would be caught. Each of the 39 cuts gets a fresh pair.
    const std::string stream = "GET / HTTP/1.0\r\nHost: a\r\n\r\nLF\n\nCR\r\rmix\n\r";
    for (std::size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        TcpPair pair(64, 16); // the stream wraps around the 16-byte ring several times
        std::string got;
        // Small reads leave the oldest byte anywhere in the ring; every other one looks at
        // the bytes where they lie and skips them.
        bool in_place = false;
        const auto drain = [&] {
            (void)pair.client.step();
            in_place = !in_place;
            if (in_place) {
                // The held bytes may lie in two pieces, the second holding those that wrapped to
                // the start of the ring; joined in this order they read oldest first.
                const auto parts = pair.client.received_parts();
                const std::string all = std::string(parts[0]) + std::string(parts[1]);
                EXPECT_EQ(all.size(), pair.client.received());
                got += all.substr(0, 5);
                // Fewer than five bytes may be held. With 3, substr gives 3 and the skip must drop
                // just those 3, or later bytes would be lost.
                pair.client.skip_received(5);
                return;
            }
            char bytes[5];
            got.append(bytes, pair.client.read(bytes, sizeof bytes));
        };
        pair.send_from_server(stream.substr(0, split));
        // The first part must be consumed whole before the rest is sent, otherwise both could
        // arrive together and the cut would not be tested.
        ASSERT_TRUE(pump(drain, [&] { return got.size() == split; }));
        pair.send_from_server(stream.substr(split));
        ASSERT_TRUE(pump(drain, [&] { return got.size() == stream.size(); }));
        EXPECT_EQ(got, stream);
        EXPECT_EQ(pair.client.received(), 0u);
    }
}

TEST(TcpConnection, PeekAndReadSeeBytesAsUnsignedValues) {
    TcpPair pair(64, 64);
    pair.send_from_server("\xff\x01z");
    ASSERT_TRUE(
        pump([&] { (void)pair.client.step(); }, [&] { return pair.client.received() == 3; }));
    unsigned char three[3];
    // Asked for 8 bytes, peek gives the 3 that are held and leaves them in the ring, so received()
    // does not change.
    EXPECT_EQ(pair.client.peek(three, 8), 3u);
    EXPECT_EQ(three[0], 255);
    EXPECT_EQ(pair.client.received(), 3u);
    char one[1];
    EXPECT_EQ(pair.client.read(one, 1), 1u);
    char two[2];
    EXPECT_EQ(pair.client.peek(two, 8), 2u);
    EXPECT_EQ(pair.client.received(), 2u);
    EXPECT_EQ(pair.client.read(two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "\x01z");
    EXPECT_EQ(pair.client.received(), 0u);
}

TEST(TcpConnection, AFullReceiveRingHidesThePeersCloseUntilBytesAreConsumed) {
    TcpPair pair(64, 4);
    pair.send_from_server("abcdef");
    // send_from_server has already emptied the send queue, so all six bytes are with the system
    // before this end goes away.
    pair.server.reset(); // the peer closes after sending
    ASSERT_TRUE(
        pump([&] { (void)pair.client.step(); }, [&] { return pair.client.received() == 4; }));
    // With 4 of 4 bytes held, a step has no room to read, so it cannot come upon the close behind
    // "ef" and keeps reporting 1.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pair.client.step(), 1);
    char bytes[4];
    ASSERT_EQ(pair.client.read(bytes, 4), 4u);
    EXPECT_EQ(std::string(bytes, 4), "abcd");
    // Reading made room: steps now take in "ef" and then find the close. The state turns to closed
    // while those two bytes can still be read.
    ASSERT_TRUE(pump([&] { (void)pair.client.step(); },
                     [&] { return pair.client.state() == TcpState::closed; }));
    EXPECT_EQ(pair.client.read(bytes, 4), 2u) << "bytes that came before the close stay";
    EXPECT_EQ(std::string(bytes, 2), "ef");
}

TEST(TcpConnection, AGracefulCloseSendsWhatIsQueuedFirst) {
    TcpPair pair(64, 64);
    ASSERT_EQ(pair.client.write("bye", 3), 0);
    // A gentle close with bytes queued only changes the state to closing; the next step sends them
    // and completes the close. Repeating it on a closed connection changes nothing, and
    // close(true) leaves no handle.
    pair.client.close(false);
    EXPECT_EQ(pair.client.state(), TcpState::closing);
    EXPECT_EQ(pair.client.step(), 3);
    EXPECT_EQ(pair.client.state(), TcpState::closed);
    EXPECT_EQ(pair.receive_on_server(3), "bye");
    pair.client.close(false);
    EXPECT_EQ(pair.client.state(), TcpState::closed);
    pair.client.close(true);
    EXPECT_EQ(pair.client.handle(), platform::no_socket);
}

TEST(TcpConnection, FailuresNameTheStepThatFailed) {
    // With room for zero entries this resolver cannot take a lookup, so it fails with the same
    // text as having no resolver at all.
    Resolver no_entries(0);
    // A port nobody listens on: taken from a listener that is then closed.
    std::uint16_t closed_port;
    {
        TcpListener probe(0, loopback);
        closed_port = std::uint16_t(probe.local_port());
    }
    struct Case {
        Resolver* resolver;
        std::string host;
        std::uint16_t port;
        const char* error;
    };
    // The dotted address needs no resolver, so only that case gets as far as connecting, where the
    // closed port refuses it.
    const Case cases[] = {
        {nullptr, "", 80, "empty hostname"},
        {nullptr, "needs.a.resolver", 80, "resolving hostname"},
        {&no_entries, "no.room.example", 80, "resolving hostname"},
        {nullptr, "127.0.0.1", closed_port, "connecting to host"},
    };
    for (const Case& c : cases) {
        TcpConnection connection(c.resolver, 16, 16);
        connection.connect_to(c.host, c.port);
        ASSERT_TRUE(pump([&] { (void)connection.step(); },
                         [&] { return connection.state() == TcpState::error; }))
            << c.host;
        EXPECT_STREQ(connection.error_text(), c.error) << c.host;
        // The error state lasts: further steps return -1, and the text remains that of the first
        // failure.
        EXPECT_EQ(connection.step(), -1);
        connection.close(false);
        EXPECT_EQ(connection.state(), TcpState::error) << "a gentle close leaves it alone";
    }

    TcpConnection attached(nullptr, 16, 16);
    // An empty socket is rejected inside attach itself, so the error is there without any step.
    attached.attach(platform::UniqueSocket(), nullptr);
    EXPECT_EQ(attached.state(), TcpState::error);
    EXPECT_STREQ(attached.error_text(), "invalid socket passed to connect");
}

TEST(TcpConnection, AHostNameIsResolvedAndAnEarlyCloseEndsAtOnce) {
    // Declared before the resolver that uses its lookups, so it is destroyed after it.
    FakeNameService names;
    names.add("web.example", 127, 0, 0, 1);
    // Answers are held back so that the first connection is sure to be still resolving when it is
    // closed.
    names.hold();
    Resolver resolver(4, names.lookups());
    TcpListener listener(0, loopback);
    const auto port = std::uint16_t(listener.local_port());

    TcpConnection early(&resolver, 16, 16);
    early.connect_to("web.example", port);
    EXPECT_EQ(early.step(), 0);
    EXPECT_EQ(early.state(), TcpState::resolving);
    // Until the name is resolved the peer address reads as 255.255.255.255.
    EXPECT_EQ(early.peer_address().ip_text(), "255.255.255.255");
    // With no connection made there is nothing to send first, so even a gentle close skips the
    // closing state and clears the host.
    early.close(false);
    EXPECT_EQ(early.state(), TcpState::closed);
    EXPECT_EQ(early.handle(), platform::no_socket);
    EXPECT_EQ(early.host(), "");

    names.release();
    TcpConnection connection(&resolver, 16, 16);
    // The letter case differs from the name added above, and the lookup must still match.
    connection.connect_to("WEB.example", port);
    ASSERT_TRUE(pump([&] { (void)connection.step(); },
                     [&] { return connection.state() == TcpState::connected; }));
    EXPECT_EQ(connection.peer_address().ip_text(), "127.0.0.1");
    EXPECT_EQ(connection.peer_address().port, port);
}

TEST(TcpConnection, APrivateResolverServesItsOwnConnection) {
    TcpListener listener(0, loopback);
    TcpConnection connection(TcpConnection::private_resolver, 16, 16);
    connection.connect_to("localhost", std::uint16_t(listener.local_port()));
    // This waits only for the end of resolving, so the connection may still be connecting when the
    // checks run.
    ASSERT_TRUE(pump([&] { (void)connection.step(); },
                     [&] { return connection.state() != TcpState::resolving; }));
    EXPECT_NE(connection.state(), TcpState::error) << connection.error_text();
    EXPECT_EQ(connection.peer_address().ip[0], 127);
}

TEST(TcpListener, AcceptsNothingWhenIdleOrWithoutASocket) {
    TcpListener listener(0, loopback);
    ASSERT_TRUE(listener.is_open());
    // Accepting does not wait for a browser or peer: with nobody there it returns null at once.
    EXPECT_EQ(listener.accept_connection(16, 16), nullptr);

    // The port is already in use, so opening fails. That shows through is_open(), and
    // accept_connection can still be called and gives null.
    TcpListener taken(std::uint16_t(listener.local_port()), loopback);
    EXPECT_FALSE(taken.is_open());
    EXPECT_EQ(taken.handle(), platform::no_socket);
    EXPECT_EQ(taken.accept_connection(16, 16), nullptr);
}

TEST(AddressToText, GivesTheDottedAddress) {
    // Octets of one, two and three digits come out without padding, and the port is not part of
    // the text.
    EXPECT_EQ(address_to_text(NetAddress::from_ipv4(127, 0, 10, 200, 0)), "127.0.10.200");
}

} // namespace
