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
struct SocketUdp : ::testing::TestWithParam<platform::readiness_set::backend> {
    ZEMBROLA_MANUAL_CLOCK clock;
    CAPTURE_LOG log{clock};
    ZEMBROLA_SOCKET_REGISTRY registry{GetParam()};

    std::unique_ptr<ZEMBROLA_SOCKET_UDP> opened() {
        auto socket = std::make_unique<ZEMBROLA_SOCKET_UDP>(registry, log);
        EXPECT_EQ(socket->open(0), 0);
        return socket;
    }
    bool wait_readable(int ms = 1000) { return wait_for_sockets(registry, 0, ms) == 1; }
};

TEST_P(SocketUdp, PortZeroGetsDistinctSystemPortsAndIsWatched) {
    auto a = opened();
    auto b = opened();
    EXPECT_NE(a->local_port(), 0);
    EXPECT_NE(a->local_port(), b->local_port());
    EXPECT_EQ(registry.socket_table(),
              (std::vector<platform::socket_handle>{a->handle(), b->handle()}));
    EXPECT_EQ(registry.udp_sockets(), (std::vector<ZEMBROLA_SOCKET_UDP*>{a.get(), b.get()}));
}

TEST_P(SocketUdp, OpenOnATakenPortFailsAndDestructionCleansUp) {
    auto first = opened();
    {
        ZEMBROLA_SOCKET_UDP second(registry, log);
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
              (std::vector<platform::socket_handle>{a->handle(), c->handle()}));
}

TEST_P(SocketUdp, ReceiveRules) {
    auto socket = opened();
    RAW_PEER peer;
    BYTES buffer(255);
    std::size_t length = buffer.size();
    socket->readable = true;
    EXPECT_EQ(socket->receive(buffer.data(), length, false, nullptr), 1); // nothing waiting
    EXPECT_FALSE(socket->has_data());

    peer.send_to(static_cast<std::uint16_t>(socket->local_port()), BYTES(300, 1));
    ASSERT_TRUE(wait_readable());
    EXPECT_EQ(socket->receive(buffer.data(), length, false, nullptr), 1); // too long: gone
    EXPECT_EQ(length, 255u);
    EXPECT_FALSE(wait_readable(50));

    peer.send_to(static_cast<std::uint16_t>(socket->local_port()), "abc");
    ASSERT_TRUE(wait_readable());
    EXPECT_TRUE(socket->has_data());
    platform::net_address sender;
    ASSERT_EQ(socket->receive(buffer.data(), length, true, &sender), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(sender.port, peer.port());
    length = buffer.size();
    ASSERT_EQ(socket->receive(buffer.data(), length, false, nullptr), 0); // peeked: still there
    EXPECT_EQ(BYTES(buffer.begin(), buffer.begin() + 3), (BYTES{'a', 'b', 'c'}));
}

TEST_P(SocketUdp, SendsToThePeerAndComparesOnlyTheAddress) {
    auto socket = opened();
    RAW_PEER peer;
    socket->set_peer(peer.address());
    ASSERT_EQ(socket->send("xyz", 3), 0);
    const auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (BYTES{'x', 'y', 'z'}));
    EXPECT_TRUE(socket->same_peer_ip(platform::net_address::from_ipv4(127, 0, 0, 1, 9)));
    EXPECT_FALSE(socket->same_peer_ip(platform::net_address::from_ipv4(127, 0, 0, 2, peer.port())));
    EXPECT_EQ(socket->set_peer_port(0), 1);
    EXPECT_EQ(socket->set_peer_port(peer.port()), 0);
}

TEST_P(SocketUdp, WaitMarksOnlyTheReadySocket) {
    auto quiet = opened();
    auto busy = opened();
    EXPECT_EQ(wait_for_sockets(registry, 0, 0), 0);
    RAW_PEER peer;
    peer.send_to(static_cast<std::uint16_t>(busy->local_port()), "x");
    ASSERT_TRUE(wait_readable());
    EXPECT_TRUE(busy->has_data());
    EXPECT_FALSE(quiet->has_data());
}

// Handles that are no session socket (the status page's listener) get a flag instead, so
// that their owner need not try them on every pass.
TEST_P(SocketUdp, AWaitSetsTheFlagOfAReadyHandleThatIsNoUdpSocket) {
    platform::unique_socket other(platform::udp_create());
    ASSERT_NE(other.get(), platform::no_socket);
    ASSERT_TRUE(platform::socket_bind_any(other.get(), 0));
    bool readable = false;
    const socket_watch watch(registry, other.get(), readable);
    ASSERT_TRUE(watch);
    auto socket = opened();
    RAW_PEER peer;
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
    RAW_PEER peer;
    std::vector<ZEMBROLA_SOCKET_UDP*> taken{a.get()};
    registry.take_ready_udp(taken);
    EXPECT_TRUE(taken.empty());
    for (const auto* socket : {c.get(), a.get(), c.get(), b.get()})
        peer.send_to(static_cast<std::uint16_t>(socket->local_port()), "x");
    ASSERT_TRUE(wait_readable());
    ASSERT_TRUE(wait_readable()); // the same sockets again: still listed once
    b.reset();
    registry.take_ready_udp(taken);
    std::sort(taken.begin(), taken.end());
    std::vector<ZEMBROLA_SOCKET_UDP*> expected{a.get(), c.get()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(a->has_data());
    registry.take_ready_udp(taken);
    EXPECT_TRUE(taken.empty()) << "taken once";
}

INSTANTIATE_TEST_SUITE_P(Backends, SocketUdp,
                         ::testing::Values(platform::readiness_set::backend::system,
                                           platform::readiness_set::backend::portable),
                         [](const ::testing::TestParamInfo<platform::readiness_set::backend>& i) {
                             return i.param == platform::readiness_set::backend::system
                                        ? "System"
                                        : "Portable";
                         });

TEST(SocketRegistry, TableIsCappedAndHoldsNoDuplicates) {
    ZEMBROLA_SOCKET_REGISTRY registry;
    std::vector<socket_watch> watches;
    for (int h = 0; h < 1030; ++h) watches.emplace_back(registry, h);
    socket_watch again(registry, 5);
    EXPECT_EQ(registry.socket_table().size(), 1024u);
    EXPECT_FALSE(watches[1024]) << "refused when full";
    EXPECT_FALSE(again) << "refused as a duplicate";
    watches[5] = socket_watch();
    socket_watch back(registry, 5);
    EXPECT_EQ(registry.socket_table().back(), 5);
    EXPECT_EQ(std::count(registry.socket_table().begin(), registry.socket_table().end(), 5), 1);
}

TEST(SocketWatch, HoldsTheHandleInTheTableForItsLifeOnly) {
    ZEMBROLA_SOCKET_REGISTRY registry;
    const socket_watch first(registry, 7);
    {
        const socket_watch watch(registry, 9);
        ASSERT_TRUE(watch);
        EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{7, 9}));
        // A refused duplicate must not take the real owner's entry with it.
        { const socket_watch duplicate(registry, 9); }
        EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{7, 9}));
    }
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{7}));
    EXPECT_FALSE(socket_watch(registry, platform::no_socket));
    EXPECT_EQ(registry.socket_table().size(), 1u);
}

TEST(SocketWatch, AMovedWatchRemovesOnceAndAssignmentEndsTheOldOne) {
    ZEMBROLA_SOCKET_REGISTRY registry;
    socket_watch kept;
    {
        socket_watch made(registry, 3);
        kept = std::move(made);
        EXPECT_FALSE(made);
        EXPECT_EQ(kept.handle(), 3);
    }
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{3}));
    socket_watch moved(std::move(kept));
    // Emptied by the move, `kept` ends without touching the entry `moved` holds now.
    kept = socket_watch();
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{3}));
    moved = socket_watch(registry, 4);
    EXPECT_EQ(registry.socket_table(), (std::vector<platform::socket_handle>{4}));
}

} // namespace
