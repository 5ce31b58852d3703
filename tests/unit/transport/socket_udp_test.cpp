/*
 * Tests UDP sockets together with the registry that watches them, using real loopback datagrams.
 * Opening a socket enters it in the registry; a wait over the registry then marks ready sockets
 * and lists them, and the owner receives from them or takes the list. The last tests cover the
 * watch object that holds a bare handle in the same table, and need no real sockets. Through all
 * of them runs one rule: an entry belongs to a single owner and goes when that owner ends.
 */
#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "support/raw_peer.h"
#include "transport/socket_udp.h"
#include "transport/socket_watch.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Every test runs on both readiness backends: the system's own and the portable one.
struct SocketUdp : ::testing::TestWithParam<platform::ReadinessSet::Backend> {
    // The log is built from the clock, so the clock must be declared before it.
    ManualClock clock;
    CaptureLog log{clock};
    SocketRegistry registry{GetParam()};

    std::unique_ptr<UdpSocket> opened() {
        auto socket = std::make_unique<UdpSocket>(registry, log);
        EXPECT_EQ(socket->open(0), 0);
        return socket;
    }
    // A wait returns 1 when something became ready, not the number of ready sockets: the test with
    // three busy sockets relies on that.
    bool wait_readable(int ms = 1000) { return wait_for_sockets(registry, 0, ms) == 1; }
};

TEST_P(SocketUdp, PortZeroGetsDistinctSystemPortsAndIsWatched) {
    auto a = opened();
    auto b = opened();
    EXPECT_NE(a->local_port(), 0);
    EXPECT_NE(a->local_port(), b->local_port());
    // The tables keep the order of opening, so plain vectors can be compared.
    EXPECT_EQ(registry.socket_table(),
              (std::vector<platform::SocketHandle>{a->handle(), b->handle()}));
    EXPECT_EQ(registry.udp_sockets(), (std::vector<UdpSocket*>{a.get(), b.get()}));
}

TEST_P(SocketUdp, OpenOnATakenPortFailsAndDestructionCleansUp) {
    auto first = opened();
    {
        UdpSocket second(registry, log);
        // A failed open leaves the new socket out of the registry although it still has a handle,
        // so its destructor must not disturb the entry of the first one.
        EXPECT_EQ(second.open(first->local_port()), 1);
        EXPECT_NE(second.handle(), platform::no_socket); // kept until destruction
        EXPECT_EQ(registry.socket_table().size(), 1u);
    }
    EXPECT_EQ(registry.udp_sockets().size(), 1u);
}

TEST_P(SocketUdp, DestroyingKeepsTheOrderOfTheOtherHandles) {
    auto a = opened();
    auto b = opened();
    auto c = opened();
    b.reset();
    EXPECT_EQ(registry.socket_table(),
              (std::vector<platform::SocketHandle>{a->handle(), c->handle()}));
}

TEST_P(SocketUdp, ReceiveRules) {
    auto socket = opened();
    RawPeer peer;
    Bytes buffer(255);
    std::size_t length = buffer.size();
    // Set by hand in place of a wait's mark. The receive finds nothing, and has_data() must be
    // false afterwards, so a stale mark does not last.
    socket->readable = true;
    EXPECT_EQ(socket->receive(buffer.data(), length, false, nullptr), 1); // nothing waiting
    EXPECT_FALSE(socket->has_data());

    // A datagram of 300 bytes does not fit the 255-byte buffer. It is discarded whole, the length
    // stays as it was, and the short wait below shows that nothing remains queued.
    peer.send_to(static_cast<std::uint16_t>(socket->local_port()), Bytes(300, 1));
    ASSERT_TRUE(wait_readable());
    EXPECT_EQ(socket->receive(buffer.data(), length, false, nullptr), 1); // too long: gone
    EXPECT_EQ(length, 255u);
    EXPECT_FALSE(wait_readable(50));

    peer.send_to(static_cast<std::uint16_t>(socket->local_port()), "abc");
    ASSERT_TRUE(wait_readable());
    EXPECT_TRUE(socket->has_data());
    platform::NetAddress sender;
    // The third argument asks for a peek, which leaves the datagram in the socket for the second
    // receive.
    ASSERT_EQ(socket->receive(buffer.data(), length, true, &sender), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(sender.port, peer.port());
    // The length is the capacity going in and the datagram's size coming out (3 here), so it must
    // be restored before the next call.
    length = buffer.size();
    ASSERT_EQ(socket->receive(buffer.data(), length, false, nullptr), 0); // peeked: still there
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{'a', 'b', 'c'}));
}

TEST_P(SocketUdp, SendsToThePeerAndComparesOnlyTheAddress) {
    auto socket = opened();
    RawPeer peer;
    socket->set_peer(peer.address());
    ASSERT_EQ(socket->send("xyz", 3), 0);
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{'x', 'y', 'z'}));
    // Port 9 is not the peer's port and still matches; the next line has the right port but
    // another address and does not.
    EXPECT_TRUE(socket->same_peer_ip(platform::NetAddress::from_ipv4(127, 0, 0, 1, 9)));
    EXPECT_FALSE(socket->same_peer_ip(platform::NetAddress::from_ipv4(127, 0, 0, 2, peer.port())));
    EXPECT_EQ(socket->set_peer_port(0), 1);
    EXPECT_EQ(socket->set_peer_port(peer.port()), 0);
}

TEST_P(SocketUdp, WaitMarksOnlyTheReadySocket) {
    auto quiet = opened();
    auto busy = opened();
    // With both limits zero the wait only polls, and returns 0 because nothing is ready.
    EXPECT_EQ(wait_for_sockets(registry, 0, 0), 0);
    RawPeer peer;
    peer.send_to(static_cast<std::uint16_t>(busy->local_port()), "x");
    ASSERT_TRUE(wait_readable());
    EXPECT_TRUE(busy->has_data());
    EXPECT_FALSE(quiet->has_data());
}

// Handles that are no session socket (the status page's listener) get a flag instead, so
// that their owner need not try them on every pass.
TEST_P(SocketUdp, AWaitSetsTheFlagOfAReadyHandleThatIsNoUdpSocket) {
    platform::UniqueSocket other(platform::udp_create());
    ASSERT_NE(other.get(), platform::no_socket);
    ASSERT_TRUE(platform::socket_bind_any(other.get(), 0));
    bool readable = false;
    // The watch keeps hold of the flag so that later waits can set it; declared after the flag and
    // the socket, it is destroyed before both.
    const SocketWatch watch(registry, other.get(), readable);
    ASSERT_TRUE(watch);
    auto socket = opened();
    RawPeer peer;
    peer.send_to(static_cast<std::uint16_t>(socket->local_port()), "x");
    ASSERT_TRUE(wait_readable());
    EXPECT_FALSE(readable) << "another handle was ready, not this one";
    peer.send_to(static_cast<std::uint16_t>(platform::socket_local_port(other.get())), "x");
    ASSERT_TRUE(wait_readable());
    EXPECT_TRUE(readable);
}

TEST_P(SocketUdp, AWaitListsEachReadySocketOnceUntilTakenAndNeverADestroyedOne) {
    auto a = opened();
    auto b = opened();
    auto c = opened();
    RawPeer peer;
    // Starts with a leftover entry to show that taking replaces the vector's content rather than
    // adding to it.
    std::vector<UdpSocket*> taken{a.get()};
    registry.take_ready_udp(taken);
    EXPECT_TRUE(taken.empty());
    for (const auto* socket : {c.get(), a.get(), c.get(), b.get()})
        peer.send_to(static_cast<std::uint16_t>(socket->local_port()), "x");
    ASSERT_TRUE(wait_readable());
    // Nothing has been received in between, so the same sockets are still ready and are reported
    // again.
    ASSERT_TRUE(wait_readable()); // the same sockets again: still listed once
    // Destroyed while on the ready list: its pointer must leave the list too, or the caller would
    // be handed a dangling one.
    b.reset();
    registry.take_ready_udp(taken);
    // The order of readiness is not part of the contract checked here, so both sides are sorted.
    std::sort(taken.begin(), taken.end());
    std::vector<UdpSocket*> expected{a.get(), c.get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(a->has_data());
    registry.take_ready_udp(taken);
    EXPECT_TRUE(taken.empty()) << "taken once";
}

INSTANTIATE_TEST_SUITE_P(Backends, SocketUdp,
                         ::testing::Values(platform::ReadinessSet::Backend::system,
                                           platform::ReadinessSet::Backend::portable),
                         [](const ::testing::TestParamInfo<platform::ReadinessSet::Backend>& i) {
                             return i.param == platform::ReadinessSet::Backend::system ? "System"
                                                                                       : "Portable";
                         });

TEST(SocketRegistry, TableIsCappedAndHoldsNoDuplicates) {
    SocketRegistry registry;
    std::vector<SocketWatch> watches;
    // Plain numbers serve as handles. Of the 1030 offered, 0 to 1023 fill the table and the last
    // six are refused. Growing the vector relocates the watches, so entries must survive a move.
    for (int h = 0; h < 1030; ++h) watches.emplace_back(registry, h);
    SocketWatch again(registry, 5);
    EXPECT_EQ(registry.socket_table().size(), 1024u);
    EXPECT_FALSE(watches[1024]) << "refused when full";
    EXPECT_FALSE(again) << "refused as a duplicate";
    // Assigning an empty watch gives up handle 5 and frees one place, so the handle can be entered
    // again, now at the end.
    watches[5] = SocketWatch();
    SocketWatch back(registry, 5);
    EXPECT_EQ(registry.socket_table().back(), 5);
    EXPECT_EQ(std::count(registry.socket_table().begin(), registry.socket_table().end(), 5), 1);
}

TEST(SocketWatch, HoldsTheHandleInTheTableForItsLifeOnly) {
    SocketRegistry registry;
    const SocketWatch first(registry, 7);
    {
        const SocketWatch watch(registry, 9);
        ASSERT_TRUE(watch);
        EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{7, 9}));
        // A refused duplicate must not take the real owner's entry with it.
        { const SocketWatch duplicate(registry, 9); }
        EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{7, 9}));
    }
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{7}));
    // The invalid handle is refused and leaves the table as it was.
    EXPECT_FALSE(SocketWatch(registry, platform::no_socket));
    EXPECT_EQ(registry.socket_table().size(), 1u);
}

TEST(SocketWatch, AMovedWatchRemovesOnceAndAssignmentEndsTheOldOne) {
    SocketRegistry registry;
    SocketWatch kept;
    {
        SocketWatch made(registry, 3);
        // The entry now belongs to `kept`; `made` ends at the brace below and must not remove it.
        kept = std::move(made);
        EXPECT_FALSE(made);
        EXPECT_EQ(kept.handle(), 3);
    }
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{3}));
    SocketWatch moved(std::move(kept));
    // Emptied by the move, `kept` ends without touching the entry `moved` holds now.
    kept = SocketWatch();
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{3}));
    // The new watch enters 4 before the assignment drops 3, so both are in the table for a moment.
    moved = SocketWatch(registry, 4);
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::SocketHandle>{4}));
}

} // namespace
