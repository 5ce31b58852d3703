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
