// What the main loop's readiness wait watches: `socket_table`, the handles (at most
// 1024, no duplicates), and `udp_sockets`, every live UDP socket object (owns nothing).
// Handles enter and leave the table only through a socket_watch held by their owner; each
// is handed to the readiness set once on the way in and taken out once on the way out, so
// a wait reports the ready ones without going over the others.
#pragma once

#include "base/budgets.h"
#include "platform/platform.h"
#include "transport/socket_watch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zembrola {

class ZEMBROLA_SOCKET_UDP;

// What went through the UDP sockets of one registry, for the metrics page. Datagrams are
// counted as they pass the system, whatever becomes of them afterwards.
struct UDP_TRAFFIC {
    std::uint64_t datagrams_in = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t datagrams_out = 0;
    std::uint64_t bytes_out = 0;
};

class ZEMBROLA_SOCKET_REGISTRY {
public:
    static constexpr std::size_t max_handles = budget::handles;

    explicit ZEMBROLA_SOCKET_REGISTRY(
        platform::readiness_set::backend backend = platform::readiness_set::backend::system);
    ZEMBROLA_SOCKET_REGISTRY(const ZEMBROLA_SOCKET_REGISTRY&) = delete;
    ZEMBROLA_SOCKET_REGISTRY& operator=(const ZEMBROLA_SOCKET_REGISTRY&) = delete;

    // In the order the handles came in.
    const std::vector<platform::socket_handle>& socket_table() const { return socket_table_; }

    void register_udp(ZEMBROLA_SOCKET_UDP* socket) { udp_sockets_.push_back(socket); }
    void unregister_udp(ZEMBROLA_SOCKET_UDP* socket);
    const std::vector<ZEMBROLA_SOCKET_UDP*>& udp_sockets() const { return udp_sockets_; }

    // Replaces the contents of `sockets` with the UDP sockets the waits since the last call
    // found readable, each once, in the order they were reported. A socket destroyed in the
    // meantime is not among them.
    void take_ready_udp(std::vector<ZEMBROLA_SOCKET_UDP*>& sockets);

    UDP_TRAFFIC traffic; // bumped by the sockets themselves

private:
    friend class socket_watch;
    friend int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds);

    struct ENTRY {
        platform::socket_handle handle = platform::no_socket;
        ZEMBROLA_SOCKET_UDP* udp = nullptr; // the socket object to mark, if any
        bool* ready = nullptr;              // or else the flag to set, if any
    };

    // The entry's tag, or nothing (and nothing changes) when the handle is already held or
    // the table is full; such a handle is simply never watched.
    std::optional<platform::readiness_set::tag> add_handle(platform::socket_handle handle,
                                                           ZEMBROLA_SOCKET_UDP* udp, bool* ready);
    [[nodiscard]] bool change_interest(platform::socket_handle handle,
                                       platform::readiness_set::tag tag, platform::interest what);
    // Closes the gap, keeping the order of the others.
    void remove_handle(platform::socket_handle handle, platform::readiness_set::tag tag);

    std::vector<platform::socket_handle> socket_table_;
    std::vector<ZEMBROLA_SOCKET_UDP*> udp_sockets_;
    std::vector<ENTRY> entries_; // by tag; a free tag's entry holds no_socket
    std::vector<platform::readiness_set::tag> free_tags_;
    std::unique_ptr<platform::readiness_set> readiness_;
    // Kept between waits so that a wake allocates nothing.
    std::vector<platform::readiness_set::tag> ready_tags_;
    std::vector<ZEMBROLA_SOCKET_UDP*> ready_udp_;
};

// Waits until a handle in the table is readable (or writable, where that is watched) or the
// time passes. Returns 0 on time-out; otherwise marks each readable UDP socket (and lists it
// for take_ready_udp), sets the flags of the other ready handles, and returns 1 (a failed
// wait too).
int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds);

} // namespace zembrola
