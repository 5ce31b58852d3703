#include "transport/socket_udp.h"

#include <zembrola/texts.h>

namespace zembrola {

ZEMBROLA_SOCKET_UDP::ZEMBROLA_SOCKET_UDP(ZEMBROLA_SOCKET_REGISTRY& registry, ZEMBROLA_LOG& log)
    : registry_(registry), log_(log) {
    registry_.register_udp(this);
}

ZEMBROLA_SOCKET_UDP::~ZEMBROLA_SOCKET_UDP() {
    if (handle != platform::no_socket) {
        platform::socket_close(handle);
        registry_.remove_handle(handle);
    }
    registry_.unregister_udp(this);
}

int ZEMBROLA_SOCKET_UDP::open(int requested_port) {
    port = requested_port;
    const platform::socket_handle created = platform::udp_create();
    if (created == platform::no_socket) {
        log_.write(TXT_SOCKET_FAILED);
        return 1;
    }
    handle = created;
    if (requested_port < 0 || requested_port > 65535 ||
        !platform::socket_bind_any(handle, static_cast<std::uint16_t>(requested_port)))
        return 1;
    platform::socket_set_nonblocking(handle);
    registry_.add_handle(handle);
    if (requested_port == 0) port = platform::socket_local_port(handle);
    return 0;
}

int ZEMBROLA_SOCKET_UDP::set_peer(const platform::net_address& address) {
    peer = address;
    return 0;
}

int ZEMBROLA_SOCKET_UDP::set_peer_port(int peer_port) {
    peer.port = static_cast<std::uint16_t>(peer_port);
    return peer_port == 0 ? 1 : 0;
}

int ZEMBROLA_SOCKET_UDP::send(const void* data, std::size_t length) {
    if (handle == platform::no_socket) return 1;
    return platform::udp_send_to(handle, data, length, peer) ? 0 : 1;
}

int ZEMBROLA_SOCKET_UDP::receive(void* buffer, std::size_t& length, bool peek,
                                 platform::net_address* sender) {
    readable = false;
    if (handle == platform::no_socket) return 1;
    std::size_t received = 0;
    platform::net_address from;
    if (platform::udp_receive_from(handle, buffer, length, peek, received, &from) !=
        platform::receive_status::ok)
        return 1;
    length = received;
    if (sender != nullptr) *sender = from;
    return 0;
}

} // namespace zembrola
