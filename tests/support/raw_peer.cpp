#include "support/raw_peer.h"

#include <array>
#include <stdexcept>

namespace zembrola::test_support {

RAW_PEER::RAW_PEER(std::uint8_t last_octet)
    : socket_(platform::udp_create()),
      address_(platform::net_address::from_ipv4(127, 0, 0, last_octet, 0)) {
    if (!socket_ || !platform::bind_to(socket_.get(), address_) ||
        !platform::socket_set_nonblocking(socket_.get()))
        throw std::runtime_error("cannot bind a loopback test socket");
    address_.port = static_cast<std::uint16_t>(platform::socket_local_port(socket_.get()));
}

void RAW_PEER::send_to(std::uint16_t port, const BYTES& datagram) const {
    (void)platform::udp_send_to(socket_.get(), datagram.data(), datagram.size(),
                                platform::net_address::from_ipv4(127, 0, 0, 1, port));
}

void RAW_PEER::send_to(std::uint16_t port, std::string_view datagram) const {
    send_to(port, BYTES(datagram.begin(), datagram.end()));
}

std::optional<BYTES> RAW_PEER::receive(int timeout_ms, platform::net_address* from) {
    std::array<std::uint8_t, 1> ready{};
    const std::array<platform::socket_handle, 1> handles{socket_.get()};
    if (platform::wait_readable(handles, ready, timeout_ms) <= 0) return std::nullopt;
    BYTES buffer(65536);
    std::size_t length = 0;
    if (platform::udp_receive_from(socket_.get(), buffer.data(), buffer.size(), false, length,
                                   from) != platform::receive_status::ok)
        return std::nullopt;
    buffer.resize(length);
    return buffer;
}

std::uint16_t find_free_port() {
    // The system picks a UDP port; it counts only if TCP can listen on the same number,
    // as the server opens its status page there too. Both are closed again before the
    // server under test binds the port moments later.
    const auto loopback = platform::net_address::from_ipv4(127, 0, 0, 1, 0);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const platform::unique_socket udp(platform::udp_create());
        if (!udp) break;
        if (!platform::bind_to(udp.get(), loopback)) continue;
        const int port = platform::socket_local_port(udp.get());
        if (port <= 0) continue;
        const platform::unique_socket tcp(platform::tcp_create());
        if (!tcp) break;
        auto address = loopback;
        address.port = static_cast<std::uint16_t>(port);
        if (platform::tcp_bind_listen(tcp.get(), address, 1)) return address.port;
    }
    throw std::runtime_error("no loopback port is free for both UDP and TCP");
}

} // namespace zembrola::test_support
