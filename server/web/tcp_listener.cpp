#include "web/tcp_listener.h"

namespace zembrola {

ZEMBROLA_TCP_LISTENER::ZEMBROLA_TCP_LISTENER(std::uint16_t port,
                                             const platform::net_address& local_address)
    : port_(port) {
    fd_ = platform::tcp_create();
    if (fd_ == platform::no_socket) return;
    platform::socket_set_nonblocking(fd_);
    platform::net_address bind_address = local_address;
    bind_address.port = port;
    if (!platform::tcp_bind_listen(fd_, bind_address, backlog)) {
        platform::socket_close(fd_);
        fd_ = platform::no_socket;
    }
}

ZEMBROLA_TCP_LISTENER::~ZEMBROLA_TCP_LISTENER() {
    if (fd_ != platform::no_socket) platform::socket_close(fd_);
}

std::unique_ptr<ZEMBROLA_TCP_CONNECTION>
ZEMBROLA_TCP_LISTENER::accept_connection(int send_size, int receive_size) {
    if (fd_ == platform::no_socket) return nullptr;
    platform::net_address peer;
    const platform::socket_handle accepted = platform::tcp_accept(fd_, &peer);
    if (accepted == platform::no_socket) return nullptr;
    auto connection = std::make_unique<ZEMBROLA_TCP_CONNECTION>(nullptr, send_size, receive_size);
    connection->attach(accepted, &peer);
    return connection;
}

int ZEMBROLA_TCP_LISTENER::local_port() const {
    return fd_ == platform::no_socket ? -1 : platform::socket_local_port(fd_);
}

} // namespace zembrola
