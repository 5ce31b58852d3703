// The listening TCP socket on which browsers are accepted. Owns its socket; a listener
// that could not be set up simply has none and accepts nothing.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"
#include "web/tcp_connection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zembrola {

class TcpListener {
public:
    static constexpr int backlog = 8;

    // Port 0 lets the system choose; `local_port` then tells which. Nothing is logged;
    // `failure` keeps the system's reason when the port could not be had.
    TcpListener(std::uint16_t port, const platform::NetAddress& local_address);
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // One accepted browser as a connected connection without a resolver, or null when
    // there is no socket, nothing is waiting or the accepted socket cannot be made
    // non-blocking. `out_of_resources` as platform::tcp_accept.
    std::unique_ptr<TcpConnection> accept_connection(int send_size, int receive_size,
                                                     bool* out_of_resources = nullptr);

    platform::SocketHandle handle() const { return socket_.get(); }
    bool is_open() const { return static_cast<bool>(socket_); }
    std::uint16_t port() const { return port_; }
    // The port actually bound, or -1 without a socket.
    int local_port() const;
    // Why there is no socket, in the system's words; empty while there is one.
    const std::string& failure() const { return failure_; }

private:
    platform::UniqueSocket socket_;
    std::uint16_t port_;
    std::string failure_;
};

} // namespace zembrola
