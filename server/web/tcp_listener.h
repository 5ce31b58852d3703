// The listening TCP socket on which browsers are accepted. Owns its socket; a listener
// that could not be set up simply has none and accepts nothing.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"
#include "web/tcp_connection.h"

#include <cstdint>
#include <memory>

namespace zembrola {

class ZEMBROLA_TCP_LISTENER {
public:
    static constexpr int backlog = 8;

    // Port 0 lets the system choose; `local_port` then tells which. Nothing is logged.
    ZEMBROLA_TCP_LISTENER(std::uint16_t port, const platform::net_address& local_address);
    ZEMBROLA_TCP_LISTENER(const ZEMBROLA_TCP_LISTENER&) = delete;
    ZEMBROLA_TCP_LISTENER& operator=(const ZEMBROLA_TCP_LISTENER&) = delete;

    // One accepted browser as a connected connection without a resolver, or null when
    // there is no socket, nothing is waiting or the accepted socket cannot be made
    // non-blocking. `out_of_resources` as platform::tcp_accept.
    std::unique_ptr<ZEMBROLA_TCP_CONNECTION> accept_connection(int send_size, int receive_size,
                                                               bool* out_of_resources = nullptr);

    platform::socket_handle handle() const { return socket_.get(); }
    bool is_open() const { return static_cast<bool>(socket_); }
    std::uint16_t port() const { return port_; }
    // The port actually bound, or -1 without a socket.
    int local_port() const;

private:
    platform::unique_socket socket_;
    std::uint16_t port_;
};

} // namespace zembrola
