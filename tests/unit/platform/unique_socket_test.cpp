#include "platform/unique_socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

using namespace zembrola;

namespace {

const platform::NetAddress loopback = platform::NetAddress::from_ipv4(127, 0, 0, 1, 0);

// A UDP socket bound to a loopback port of the system's choosing, and that port.
std::pair<platform::UniqueSocket, std::uint16_t> bound_socket() {
    platform::UniqueSocket socket(platform::udp_create());
    EXPECT_TRUE(socket);
    EXPECT_TRUE(platform::bind_to(socket.get(), loopback));
    const int port = platform::socket_local_port(socket.get());
    EXPECT_GT(port, 0);
    return {std::move(socket), static_cast<std::uint16_t>(port)};
}

// A port is taken exactly while some socket bound to it is still open.
bool port_taken(std::uint16_t port) {
    const platform::UniqueSocket probe(platform::udp_create());
    platform::NetAddress address = loopback;
    address.port = port;
    return !platform::bind_to(probe.get(), address);
}

TEST(UniqueSocket, ClosesItsSocketWhenDestroyed) {
    std::uint16_t port;
    {
        auto [socket, bound_port] = bound_socket();
        port = bound_port;
        ASSERT_TRUE(port_taken(port));
    }
    EXPECT_FALSE(port_taken(port));
}

TEST(UniqueSocket, AMoveTransfersOwnershipAndEmptiesTheSource) {
    auto [socket, port] = bound_socket();
    const platform::SocketHandle handle = socket.get();
    platform::UniqueSocket target;
    EXPECT_FALSE(target);
    {
        platform::UniqueSocket middle(std::move(socket));
        EXPECT_FALSE(socket);
        EXPECT_EQ(socket.get(), platform::no_socket);
        target = std::move(middle);
        EXPECT_FALSE(middle);
    } // the emptied one ends without closing anything
    EXPECT_EQ(target.get(), handle);
    EXPECT_TRUE(port_taken(port));
    target = platform::UniqueSocket(); // assigning over an owner closes what it held
    EXPECT_FALSE(port_taken(port));
}

TEST(UniqueSocket, ReleaseGivesUpWithoutClosingAndResetClosesTheOldOne) {
    auto [socket, port] = bound_socket();
    const platform::SocketHandle handle = socket.release();
    EXPECT_FALSE(socket);
    { const platform::UniqueSocket emptied(std::move(socket)); }
    EXPECT_TRUE(port_taken(port)) << "a released socket stays open";

    auto [other, other_port] = bound_socket();
    other.reset(handle); // closes its own socket and adopts the released one
    EXPECT_FALSE(port_taken(other_port));
    EXPECT_TRUE(port_taken(port));
    other.reset(handle); // the same handle again: kept, not closed
    EXPECT_TRUE(port_taken(port));
    other.reset();
    EXPECT_FALSE(other);
    EXPECT_FALSE(port_taken(port));
}

} // namespace
