#include "support/raw_peer.h"

#include <array>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zembrola::test_support {

namespace {

// Wine binds a UDP socket on 127.0.0.x to the loopback interface as a whole, so whatever
// the address, its datagrams leave from 127.0.0.1. Where that happens, every peer uses
// 127.0.0.1 itself and tells apart from the others by its port only.
bool loopback_aliases_keep_their_address() {
    static const bool keep = [] {
        const platform::UniqueSocket receiver(platform::udp_create());
        const platform::UniqueSocket sender(platform::udp_create());
        if (!receiver || !sender) return false;
        auto to = platform::NetAddress::from_ipv4(127, 0, 0, 1, 0);
        if (!platform::bind_to(receiver.get(), to) ||
            !platform::bind_to(sender.get(), platform::NetAddress::from_ipv4(127, 0, 0, 2, 0)))
            return false;
        to.port = static_cast<std::uint16_t>(platform::socket_local_port(receiver.get()));
        const char probe = 'p';
        if (!platform::udp_send_to(sender.get(), &probe, 1, to)) return false;
        std::array<std::uint8_t, 1> ready{};
        const std::array<platform::SocketHandle, 1> handles{receiver.get()};
        if (platform::wait_readable(handles, ready, 1000) <= 0) return false;
        char buffer[4];
        std::size_t length = 0;
        platform::NetAddress from;
        return platform::udp_receive_from(receiver.get(), buffer, sizeof buffer, false, length,
                                          &from) == platform::ReceiveStatus::ok &&
               from.ip[3] == 2;
    }();
    return keep;
}

std::uint8_t usable_last_octet(std::uint8_t wanted) {
    return wanted == 1 || loopback_aliases_keep_their_address() ? wanted : 1;
}

} // namespace

bool loopback_aliases_work() { return loopback_aliases_keep_their_address(); }

RawPeer::RawPeer(std::uint8_t last_octet)
    : socket_(platform::udp_create()),
      address_(platform::NetAddress::from_ipv4(127, 0, 0, usable_last_octet(last_octet), 0)) {
    if (!socket_ || !platform::bind_to(socket_.get(), address_) ||
        !platform::socket_set_nonblocking(socket_.get()))
        throw std::runtime_error("cannot bind a loopback test socket");
    address_.port = static_cast<std::uint16_t>(platform::socket_local_port(socket_.get()));
}

void RawPeer::send_to(std::uint16_t port, const Bytes& datagram) const {
    (void)platform::udp_send_to(socket_.get(), datagram.data(), datagram.size(),
                                platform::NetAddress::from_ipv4(127, 0, 0, 1, port));
}

void RawPeer::send_to(std::uint16_t port, std::string_view datagram) const {
    send_to(port, Bytes(datagram.begin(), datagram.end()));
}

std::optional<Bytes> RawPeer::receive(int timeout_ms, platform::NetAddress* from) {
    // The socket does not block: a read that must not wait needs no readiness wait first,
    // which halves the system calls of the fuzz targets' draining after every step.
    if (timeout_ms > 0) {
        std::array<std::uint8_t, 1> ready{};
        const std::array<platform::SocketHandle, 1> handles{socket_.get()};
        if (platform::wait_readable(handles, ready, timeout_ms) <= 0) return std::nullopt;
    }
    // One area for every read: the fuzz targets read a reply per datagram they send, and a
    // fresh 64 KB buffer each time was a good part of their cost.
    thread_local std::array<std::uint8_t, 65536> area;
    std::size_t length = 0;
    if (platform::udp_receive_from(socket_.get(), area.data(), area.size(), false, length, from) !=
        platform::ReceiveStatus::ok)
        return std::nullopt;
    return Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(length));
}

namespace {

// Whether nothing holds `port` for UDP or TCP on loopback right now; both probes are closed
// again before the server under test binds the port moments later.
bool port_is_free(std::uint16_t port) {
    auto address = platform::NetAddress::from_ipv4(127, 0, 0, 1, port);
    const platform::UniqueSocket udp(platform::udp_create());
    const platform::UniqueSocket tcp(platform::tcp_create());
    return udp && tcp && platform::bind_to(udp.get(), address) &&
           platform::tcp_bind_listen(tcp.get(), address, 1);
}

// The first port above those the system hands out for port 0, where the system says.
int first_port_above_ephemeral() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    return range >> low >> high && high < 64000 ? high + 1 : 0;
}

} // namespace

std::uint16_t find_free_port() {
    // A port the system hands out for port 0 can be taken by any socket of any process at
    // any moment, so one found free there may be gone when the server binds it. Above that
    // range (and below the session-port tests' 64000 and up) ports are only taken on
    // purpose; a random start keeps tests running side by side apart.
    if (const int first = first_port_above_ephemeral(); first > 0) {
        std::random_device seed;
        std::mt19937 random(seed());
        const int span = 64000 - first;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto port = static_cast<std::uint16_t>(first + static_cast<int>(random() % span));
            if (port_is_free(port)) return port;
        }
    }
    // Elsewhere the system picks a UDP port, and it counts only if TCP can listen on the
    // same number, as the server opens its status page there too.
    const auto loopback = platform::NetAddress::from_ipv4(127, 0, 0, 1, 0);
    for (int attempt = 0; attempt < 50; ++attempt) {
        int port = 0;
        {
            const platform::UniqueSocket udp(platform::udp_create());
            if (!udp) break;
            if (platform::bind_to(udp.get(), loopback))
                port = platform::socket_local_port(udp.get());
        }
        if (port > 0 && port_is_free(static_cast<std::uint16_t>(port)))
            return static_cast<std::uint16_t>(port);
    }
    throw std::runtime_error("no loopback port is free for both UDP and TCP");
}

} // namespace zembrola::test_support
