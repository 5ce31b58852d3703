/*
 * Opens a UDP socket and moves datagrams through it, counting them in the registry's traffic. The
 * object is registered from construction to destruction, but its handle is watched only from the
 * end of a successful open. A wait then raises readable, and receive lowers it.
 */
#include "transport/socket_udp.h"

#include <zembrola/texts.h>

namespace zembrola {

UdpSocket::UdpSocket(SocketRegistry& registry, Log& log) : registry_(registry), log_(log) {
    registry_.register_udp(this);
}

UdpSocket::~UdpSocket() { registry_.unregister_udp(this); }

int UdpSocket::open(int requested_port) {
    port = requested_port;
    // The old handle must leave the readiness set before the reset below replaces its socket.
    watch_ = SocketWatch();
    open_failure_.clear();
    socket_.reset(platform::udp_create());
    if (!socket_) {
        open_failure_ = platform::last_socket_error();
        log_.write(TXT_SOCKET_FAILED);
        return 1;
    }
    // Checked before the cast to 16 bits, which would turn 65536 into 0 and let the system choose
    // a port.
    if (requested_port < 0 || requested_port > 65535) {
        open_failure_ = TXT_SOCKET_NO_SUCH_PORT;
        return 1;
    }
    if (!platform::socket_bind_any(socket_.get(), static_cast<std::uint16_t>(requested_port))) {
        open_failure_ = platform::last_socket_error();
        return 1;
    }
    if (!platform::socket_set_nonblocking(socket_.get())) {
        open_failure_ = platform::last_socket_error();
        socket_.reset();
        return 1;
    }
    watch_ = SocketWatch(registry_, socket_.get(), this);
    if (requested_port == 0) port = platform::socket_local_port(socket_.get());
    return 0;
}

int UdpSocket::set_peer(const platform::NetAddress& address) {
    peer = address;
    return 0;
}

int UdpSocket::set_peer_port(int peer_port) {
    peer.port = static_cast<std::uint16_t>(peer_port);
    return peer_port == 0 ? 1 : 0;
}

int UdpSocket::send(const void* data, std::size_t length) {
    if (!socket_) return 1;
    if (!platform::udp_send_to(socket_.get(), data, length, peer)) return 1;
    ++registry_.traffic.datagrams_out;
    registry_.traffic.bytes_out += length;
    return 0;
}

// length is both capacity and result: after a 40-byte datagram it holds 40, so a caller must
// restore it before reusing the buffer. readable drops even on a peek or a failure, and stays down
// until a wait raises it again.
int UdpSocket::receive(void* buffer, std::size_t& length, bool peek, platform::NetAddress* sender) {
    readable = false;
    if (!socket_) return 1;
    std::size_t received = 0;
    platform::NetAddress from;
    if (platform::udp_receive_from(socket_.get(), buffer, length, peek, received, &from) !=
        platform::ReceiveStatus::ok)
        return 1;
    length = received;
    // A peek is not a datagram taken: the receive that follows counts it.
    if (!peek) {
        ++registry_.traffic.datagrams_in;
        registry_.traffic.bytes_in += received;
    }
    if (sender != nullptr) *sender = from;
    return 0;
}

} // namespace zembrola
