// What the main loop's readiness wait watches: `socket_table`, the handles (at most
// 1024, no duplicates), and `udp_sockets`, every live UDP socket object (owns nothing).
// Handles enter and leave the table only through a socket_watch held by their owner.
#pragma once

#include "platform/platform.h"
#include "transport/socket_watch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrola {

class ZEMBROLA_SOCKET_UDP;

class ZEMBROLA_SOCKET_REGISTRY {
public:
    static constexpr std::size_t max_handles = 1024;

    const std::vector<platform::socket_handle>& socket_table() const { return socket_table_; }

    void register_udp(ZEMBROLA_SOCKET_UDP* socket) { udp_sockets_.push_back(socket); }
    void unregister_udp(ZEMBROLA_SOCKET_UDP* socket);
    const std::vector<ZEMBROLA_SOCKET_UDP*>& udp_sockets() const { return udp_sockets_; }

private:
    friend class socket_watch;
    friend int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds);

    // False (and nothing changes) when the handle is already held or the table is full;
    // such a handle is simply never watched.
    bool add_handle(platform::socket_handle handle);
    // Closes the gap, keeping the order of the others.
    void remove_handle(platform::socket_handle handle);

    std::vector<platform::socket_handle> socket_table_;
    std::vector<ZEMBROLA_SOCKET_UDP*> udp_sockets_;
    // Kept between waits so that a wake allocates nothing.
    platform::readiness_wait waiter_;
    std::vector<std::uint8_t> ready_;
    std::vector<platform::socket_handle> ready_handles_; // sorted after each wait
};

// Waits until a handle in the table is readable or the time passes. Returns 0 on
// time-out; otherwise marks each readable UDP socket and returns 1 (a failed wait too).
int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds);

} // namespace zembrola
