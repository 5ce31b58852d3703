#include "support/raw_peer.h"

#include <array>
#include <stdexcept>

namespace zembrola::test_support {

RAW_PEER::RAW_PEER(std::uint8_t last_octet)
    : handle_(platform::udp_create()),
      address_(platform::net_address::from_ipv4(127, 0, 0, last_octet, 0)) {
    if (handle_ == platform::no_socket || !platform::bind_to(handle_, address_))
        throw std::runtime_error("cannot bind a loopback test socket");
    platform::socket_set_nonblocking(handle_);
    address_.port = static_cast<std::uint16_t>(platform::socket_local_port(handle_));
}

RAW_PEER::~RAW_PEER() { platform::socket_close(handle_); }

void RAW_PEER::send_to(std::uint16_t port, const BYTES& datagram) const {
    platform::udp_send_to(handle_, datagram.data(), datagram.size(),
                          platform::net_address::from_ipv4(127, 0, 0, 1, port));
}

void RAW_PEER::send_to(std::uint16_t port, std::string_view datagram) const {
    send_to(port, BYTES(datagram.begin(), datagram.end()));
}

std::optional<BYTES> RAW_PEER::receive(int timeout_ms, platform::net_address* from) {
    std::array<std::uint8_t, 1> ready{};
    const std::array<platform::socket_handle, 1> handles{handle_};
    if (platform::wait_readable(handles, ready, timeout_ms) <= 0) return std::nullopt;
    BYTES buffer(65536);
    std::size_t length = 0;
    if (platform::udp_receive_from(handle_, buffer.data(), buffer.size(), false, length, from) !=
        platform::receive_status::ok)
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
        const platform::socket_handle udp = platform::udp_create();
        if (udp == platform::no_socket) break;
        int port = -1;
        if (platform::bind_to(udp, loopback)) port = platform::socket_local_port(udp);
        bool tcp_free = false;
        if (port > 0) {
            const platform::socket_handle tcp = platform::tcp_create();
            if (tcp != platform::no_socket) {
                auto address = loopback;
                address.port = static_cast<std::uint16_t>(port);
                tcp_free = platform::tcp_bind_listen(tcp, address, 1);
                platform::socket_close(tcp);
            }
        }
        platform::socket_close(udp);
        if (tcp_free) return static_cast<std::uint16_t>(port);
    }
    throw std::runtime_error("no loopback port is free for both UDP and TCP");
}

} // namespace zembrola::test_support
