#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace zembrola;
using Tag = platform::ReadinessSet::Tag;
using Backend = platform::ReadinessSet::Backend;

namespace {

struct LoopbackSocket {
    platform::UniqueSocket socket;
    platform::NetAddress address;
};

LoopbackSocket bound_socket() {
    LoopbackSocket s{platform::UniqueSocket(platform::udp_create()),
                     platform::NetAddress::from_ipv4(127, 0, 0, 1, 0)};
    EXPECT_TRUE(platform::bind_to(s.socket.get(), s.address));
    EXPECT_TRUE(platform::socket_set_nonblocking(s.socket.get()));
    s.address.port = static_cast<std::uint16_t>(platform::socket_local_port(s.socket.get()));
    return s;
}

void send_one(const LoopbackSocket& from, const LoopbackSocket& to) {
    ASSERT_TRUE(platform::udp_send_to(from.socket.get(), "x", 1, to.address));
}

bool drain_one(const LoopbackSocket& s) {
    std::uint8_t buffer[16];
    std::size_t length = 0;
    return platform::udp_receive_from(s.socket.get(), buffer, sizeof buffer, false, length,
                                      nullptr) == platform::ReceiveStatus::ok;
}

std::vector<Tag> sorted(std::vector<Tag> tags) {
    std::sort(tags.begin(), tags.end());
    return tags;
}

// Both backends answer to the same tests: the system one (epoll here) and the portable one
// that other systems build on.
struct ReadinessSet : ::testing::TestWithParam<Backend> {
    std::unique_ptr<platform::ReadinessSet> set = platform::make_readiness_set(GetParam());
    LoopbackSocket sender = bound_socket();
};

TEST_P(ReadinessSet, ReportsTheTagsOfTheReadyHandlesOnlyEachOnce) {
    std::vector<LoopbackSocket> sockets;
    for (std::uint32_t i = 0; i < 64; ++i) {
        sockets.push_back(bound_socket());
        ASSERT_TRUE(set->add(sockets.back().socket.get(), 1000 + i));
    }
    EXPECT_EQ(set->size(), 64u);
    std::vector<Tag> ready{7, 7, 7}; // replaced, not appended to
    EXPECT_EQ(set->wait(ready, 0), 0);
    EXPECT_TRUE(ready.empty());

    for (const std::size_t i : {63u, 3u, 17u, 17u}) send_one(sender, sockets[i]);
    // On some systems loopback delivery may lag the send a little: wait for all three.
    (void)set->wait(ready, 5000);
    for (int tries = 0; tries < 100 && ready.size() < 3; ++tries) (void)set->wait(ready, 50);
    EXPECT_EQ(sorted(ready), (std::vector<Tag>{1003, 1017, 1063}));

    // A handle stays ready while a datagram waits on it.
    ASSERT_TRUE(drain_one(sockets[3]));
    ASSERT_TRUE(drain_one(sockets[17]));
    ASSERT_EQ(set->wait(ready, 5000), 2);
    EXPECT_EQ(sorted(ready), (std::vector<Tag>{1017, 1063}));
}

TEST_P(ReadinessSet, AHandleIsHeldOnceAndARemovedOneIsNeverReported) {
    LoopbackSocket a = bound_socket();
    LoopbackSocket b = bound_socket();
    ASSERT_TRUE(set->add(a.socket.get(), 1));
    EXPECT_FALSE(set->add(a.socket.get(), 2)) << "a duplicate is refused";
    ASSERT_TRUE(set->add(b.socket.get(), 3));
    EXPECT_EQ(set->size(), 2u);

    send_one(sender, a);
    send_one(sender, b);
    set->remove(a.socket.get());
    set->remove(a.socket.get()); // twice: ignored
    EXPECT_EQ(set->size(), 1u);
    std::vector<Tag> ready;
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<Tag>{3}));

    // Back in under another tag, it reports that tag.
    set->remove(b.socket.get());
    ASSERT_TRUE(set->add(a.socket.get(), 9));
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<Tag>{9}));
}

// Both ends of a loopback TCP connection, non-blocking.
struct TcpPair {
    platform::UniqueSocket listener{platform::tcp_create()};
    platform::UniqueSocket near;
    platform::UniqueSocket far{platform::tcp_create()};

    TcpPair() {
        auto address = platform::NetAddress::from_ipv4(127, 0, 0, 1, 0);
        EXPECT_TRUE(platform::tcp_bind_listen(listener.get(), address, 1));
        address.port = static_cast<std::uint16_t>(platform::socket_local_port(listener.get()));
        EXPECT_NE(platform::tcp_connect(far.get(), address), platform::ConnectStatus::failed);
        near.reset(platform::tcp_accept(listener.get(), nullptr));
        EXPECT_TRUE(near && platform::socket_set_nonblocking(near.get()) &&
                    platform::socket_set_nonblocking(far.get()));
    }
};

// A handle watched for room is reported while its send buffer takes bytes and not once it
// is full; watched for input again, it is reported only when bytes come.
TEST_P(ReadinessSet, AHandleWatchedForRoomIsReportedOnlyWhileItHasRoom) {
    TcpPair pair;
    ASSERT_TRUE(set->add(pair.near.get(), 5));
    std::vector<Tag> ready;
    EXPECT_EQ(set->wait(ready, 0), 0) << "nothing to read";

    ASSERT_TRUE(set->watch_for(pair.near.get(), 5, platform::Interest::writable));
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<Tag>{5}));

    // The far end reads nothing: the buffers of both ends fill up.
    const std::vector<char> chunk(65536, 'x');
    bool full = false;
    for (int i = 0; i < 10000 && !full; ++i)
        full = platform::tcp_send(pair.near.get(), chunk.data(), chunk.size()).status ==
               platform::IoStatus::would_block;
    ASSERT_TRUE(full);
    EXPECT_EQ(set->wait(ready, 0), 0) << "no room";

    ASSERT_TRUE(set->watch_for(pair.near.get(), 5, platform::Interest::readable));
    EXPECT_EQ(set->wait(ready, 0), 0);
    ASSERT_EQ(platform::tcp_send(pair.far.get(), "y", 1).status, platform::IoStatus::ok);
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<Tag>{5}));

    EXPECT_FALSE(set->watch_for(pair.far.get(), 6, platform::Interest::writable))
        << "a handle not held";
}

TEST_P(ReadinessSet, AnEmptySetWaitsOutItsTimeAndReportsNothing) {
    std::vector<Tag> ready{1};
    EXPECT_EQ(set->size(), 0u);
    EXPECT_EQ(set->wait(ready, 10), 0);
    EXPECT_TRUE(ready.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadinessSet,
                         ::testing::Values(Backend::system, Backend::portable),
                         [](const ::testing::TestParamInfo<Backend>& tested) {
                             return tested.param == Backend::system ? "System" : "Portable";
                         });

} // namespace
