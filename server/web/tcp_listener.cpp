/*
 * Sets up a listening socket once, in the constructor, and then hands out accepted peers one per
 * call, each wrapped in a connected TcpConnection.
 */
#include "web/tcp_listener.h"

namespace zembrola {

TcpListener::TcpListener(std::uint16_t port, const platform::NetAddress& local_address)
    : port_(port) {
    platform::UniqueSocket socket(platform::tcp_create());
    platform::NetAddress bind_address = local_address;
    // The `port` argument wins over whatever port `local_address` carries.
    bind_address.port = port;
    if (!socket || !platform::socket_set_nonblocking(socket.get()) ||
        !platform::tcp_bind_listen(socket.get(), bind_address, backlog)) {
        // Read while `socket` is still alive: closing it on the way out could replace the system's
        // last error.
        failure_ = platform::last_socket_error();
        return;
    }
    // Only a socket that passed all three steps is kept, so holding one means it listens.
    socket_ = std::move(socket);
}

std::unique_ptr<TcpConnection> TcpListener::accept_connection(int send_size, int receive_size,
                                                              bool* out_of_resources) {
    if (out_of_resources != nullptr) *out_of_resources = false;
    if (!socket_) return nullptr;
    platform::NetAddress peer;
    platform::UniqueSocket accepted(platform::tcp_accept(socket_.get(), &peer, out_of_resources));
    if (!accepted) return nullptr;
    auto connection = std::make_unique<TcpConnection>(nullptr, send_size, receive_size);
    connection->attach(std::move(accepted), &peer);
    // A browser whose socket cannot be made non-blocking is dropped here.
    if (connection->state() != TcpState::connected) return nullptr;
    return connection;
}

int TcpListener::local_port() const {
    return socket_ ? platform::socket_local_port(socket_.get()) : -1;
}

} // namespace zembrola
