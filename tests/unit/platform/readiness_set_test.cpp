#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace zembrola;
using platform::readiness_set;

namespace {

struct LOOPBACK_SOCKET {
    platform::unique_socket socket;
    platform::net_address address;
};

LOOPBACK_SOCKET bound_socket() {
    LOOPBACK_SOCKET s{platform::unique_socket(platform::udp_create()),
                      platform::net_address::from_ipv4(127, 0, 0, 1, 0)};
    EXPECT_TRUE(platform::bind_to(s.socket.get(), s.address));
    EXPECT_TRUE(platform::socket_set_nonblocking(s.socket.get()));
    s.address.port = static_cast<std::uint16_t>(platform::socket_local_port(s.socket.get()));
    return s;
}

void send_one(const LOOPBACK_SOCKET& from, const LOOPBACK_SOCKET& to) {
    ASSERT_TRUE(platform::udp_send_to(from.socket.get(), "x", 1, to.address));
}

bool drain_one(const LOOPBACK_SOCKET& s) {
    std::uint8_t buffer[16];
    std::size_t length = 0;
    return platform::udp_receive_from(s.socket.get(), buffer, sizeof buffer, false, length,
                                      nullptr) == platform::receive_status::ok;
}

std::vector<readiness_set::tag> sorted(std::vector<readiness_set::tag> tags) {
    std::sort(tags.begin(), tags.end());
    return tags;
}

// Both backends answer to the same tests: the system one (epoll here) and the portable one
// that other systems build on.
struct ReadinessSet : ::testing::TestWithParam<readiness_set::backend> {
    std::unique_ptr<readiness_set> set = platform::make_readiness_set(GetParam());
    LOOPBACK_SOCKET sender = bound_socket();
};

TEST_P(ReadinessSet, ReportsTheTagsOfTheReadyHandlesOnlyEachOnce) {
    std::vector<LOOPBACK_SOCKET> sockets;
    for (std::uint32_t i = 0; i < 64; ++i) {
        sockets.push_back(bound_socket());
        ASSERT_TRUE(set->add(sockets.back().socket.get(), 1000 + i));
    }
    EXPECT_EQ(set->size(), 64u);
    std::vector<readiness_set::tag> ready{7, 7, 7}; // replaced, not appended to
    EXPECT_EQ(set->wait(ready, 0), 0);
    EXPECT_TRUE(ready.empty());

    for (const std::size_t i : {63u, 3u, 17u, 17u}) send_one(sender, sockets[i]);
    // On some systems loopback delivery may lag the send a little: wait for all three.
    (void)set->wait(ready, 5000);
    for (int tries = 0; tries < 100 && ready.size() < 3; ++tries) (void)set->wait(ready, 50);
    EXPECT_EQ(sorted(ready), (std::vector<readiness_set::tag>{1003, 1017, 1063}));

    // A handle stays ready while a datagram waits on it.
    ASSERT_TRUE(drain_one(sockets[3]));
    ASSERT_TRUE(drain_one(sockets[17]));
    ASSERT_EQ(set->wait(ready, 5000), 2);
    EXPECT_EQ(sorted(ready), (std::vector<readiness_set::tag>{1017, 1063}));
}

TEST_P(ReadinessSet, AHandleIsHeldOnceAndARemovedOneIsNeverReported) {
    LOOPBACK_SOCKET a = bound_socket();
    LOOPBACK_SOCKET b = bound_socket();
    ASSERT_TRUE(set->add(a.socket.get(), 1));
    EXPECT_FALSE(set->add(a.socket.get(), 2)) << "a duplicate is refused";
    ASSERT_TRUE(set->add(b.socket.get(), 3));
    EXPECT_EQ(set->size(), 2u);

    send_one(sender, a);
    send_one(sender, b);
    set->remove(a.socket.get());
    set->remove(a.socket.get()); // twice: ignored
    EXPECT_EQ(set->size(), 1u);
    std::vector<readiness_set::tag> ready;
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<readiness_set::tag>{3}));

    // Back in under another tag, it reports that tag.
    set->remove(b.socket.get());
    ASSERT_TRUE(set->add(a.socket.get(), 9));
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<readiness_set::tag>{9}));
}

// Both ends of a loopback TCP connection, non-blocking.
struct TCP_PAIR {
    platform::unique_socket listener{platform::tcp_create()};
    platform::unique_socket near;
    platform::unique_socket far{platform::tcp_create()};

    TCP_PAIR() {
        auto address = platform::net_address::from_ipv4(127, 0, 0, 1, 0);
        EXPECT_TRUE(platform::tcp_bind_listen(listener.get(), address, 1));
        address.port = static_cast<std::uint16_t>(platform::socket_local_port(listener.get()));
        EXPECT_NE(platform::tcp_connect(far.get(), address), platform::connect_status::failed);
        near.reset(platform::tcp_accept(listener.get(), nullptr));
        EXPECT_TRUE(near && platform::socket_set_nonblocking(near.get()) &&
                    platform::socket_set_nonblocking(far.get()));
    }
};

// A handle watched for room is reported while its send buffer takes bytes and not once it
// is full; watched for input again, it is reported only when bytes come.
TEST_P(ReadinessSet, AHandleWatchedForRoomIsReportedOnlyWhileItHasRoom) {
    TCP_PAIR pair;
    ASSERT_TRUE(set->add(pair.near.get(), 5));
    std::vector<readiness_set::tag> ready;
    EXPECT_EQ(set->wait(ready, 0), 0) << "nothing to read";

    ASSERT_TRUE(set->watch_for(pair.near.get(), 5, platform::interest::writable));
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<readiness_set::tag>{5}));

    // The far end reads nothing: the buffers of both ends fill up.
    const std::vector<char> chunk(65536, 'x');
    bool full = false;
    for (int i = 0; i < 10000 && !full; ++i)
        full = platform::tcp_send(pair.near.get(), chunk.data(), chunk.size()).status ==
               platform::io_status::would_block;
    ASSERT_TRUE(full);
    EXPECT_EQ(set->wait(ready, 0), 0) << "no room";

    ASSERT_TRUE(set->watch_for(pair.near.get(), 5, platform::interest::readable));
    EXPECT_EQ(set->wait(ready, 0), 0);
    ASSERT_EQ(platform::tcp_send(pair.far.get(), "y", 1).status, platform::io_status::ok);
    ASSERT_EQ(set->wait(ready, 5000), 1);
    EXPECT_EQ(ready, (std::vector<readiness_set::tag>{5}));

    EXPECT_FALSE(set->watch_for(pair.far.get(), 6, platform::interest::writable))
        << "a handle not held";
}

TEST_P(ReadinessSet, AnEmptySetWaitsOutItsTimeAndReportsNothing) {
    std::vector<readiness_set::tag> ready{1};
    EXPECT_EQ(set->size(), 0u);
    EXPECT_EQ(set->wait(ready, 10), 0);
    EXPECT_TRUE(ready.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadinessSet,
                         ::testing::Values(readiness_set::backend::system,
                                           readiness_set::backend::portable),
                         [](const ::testing::TestParamInfo<readiness_set::backend>& tested) {
                             return tested.param == readiness_set::backend::system ? "System"
                                                                                   : "Portable";
                         });

} // namespace
