#include "web/tcp_listener.h"

namespace zembrola {

ZEMBROLA_TCP_LISTENER::ZEMBROLA_TCP_LISTENER(std::uint16_t port,
                                             const platform::net_address& local_address)
    : port_(port) {
    platform::unique_socket socket(platform::tcp_create());
    if (!socket || !platform::socket_set_nonblocking(socket.get())) return;
    platform::net_address bind_address = local_address;
    bind_address.port = port;
    if (!platform::tcp_bind_listen(socket.get(), bind_address, backlog)) return;
    socket_ = std::move(socket);
}

std::unique_ptr<ZEMBROLA_TCP_CONNECTION>
ZEMBROLA_TCP_LISTENER::accept_connection(int send_size, int receive_size, bool* out_of_resources) {
    if (out_of_resources != nullptr) *out_of_resources = false;
    if (!socket_) return nullptr;
    platform::net_address peer;
    platform::unique_socket accepted(platform::tcp_accept(socket_.get(), &peer, out_of_resources));
    if (!accepted) return nullptr;
    auto connection = std::make_unique<ZEMBROLA_TCP_CONNECTION>(nullptr, send_size, receive_size);
    connection->attach(std::move(accepted), &peer);
    // A browser whose socket cannot be made non-blocking is dropped here.
    if (connection->state() != TCP_STATE::connected) return nullptr;
    return connection;
}

int ZEMBROLA_TCP_LISTENER::local_port() const {
    return socket_ ? platform::socket_local_port(socket_.get()) : -1;
}

} // namespace zembrola
