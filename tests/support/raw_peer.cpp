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
    // Let the system pick a UDP port; the same number is then nearly always free for
    // TCP as well, and the server under test binds it moments later.
    const platform::unique_socket probe(platform::udp_create());
    if (!probe ||
        !platform::bind_to(probe.get(), platform::net_address::from_ipv4(127, 0, 0, 1, 0)))
        throw std::runtime_error("cannot bind a loopback test socket");
    return static_cast<std::uint16_t>(platform::socket_local_port(probe.get()));
}

} // namespace zembrola::test_support
