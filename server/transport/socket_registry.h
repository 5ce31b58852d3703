// What the main loop's readiness wait watches: `socket_table`, the handles (at most
// 1024, no duplicates), and `udp_sockets`, every live UDP socket object (owns nothing).
// Handles enter and leave the table only through a SocketWatch held by their owner; each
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

class UdpSocket;

// What went through the UDP sockets of one registry, for the metrics page. Datagrams are
// counted as they pass the system, whatever becomes of them afterwards.
struct UdpTraffic {
    std::uint64_t datagrams_in = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t datagrams_out = 0;
    std::uint64_t bytes_out = 0;
};

class SocketRegistry {
public:
    static constexpr std::size_t max_handles = budget::handles;

    explicit SocketRegistry(
        platform::ReadinessSet::Backend backend = platform::ReadinessSet::Backend::system);
    SocketRegistry(const SocketRegistry&) = delete;
    SocketRegistry& operator=(const SocketRegistry&) = delete;

    // In the order the handles came in.
    const std::vector<platform::SocketHandle>& socket_table() const { return socket_table_; }

    void register_udp(UdpSocket* socket) { udp_sockets_.push_back(socket); }
    void unregister_udp(UdpSocket* socket);
    const std::vector<UdpSocket*>& udp_sockets() const { return udp_sockets_; }

    // Replaces the contents of `sockets` with the UDP sockets the waits since the last call
    // found readable, each once, in the order they were reported. A socket destroyed in the
    // meantime is not among them.
    void take_ready_udp(std::vector<UdpSocket*>& sockets);

    UdpTraffic traffic; // bumped by the sockets themselves

private:
    friend class SocketWatch;
    friend int wait_for_sockets(SocketRegistry& registry, int seconds, int milliseconds);

    struct Entry {
        platform::SocketHandle handle = platform::no_socket;
        UdpSocket* udp = nullptr; // the socket object to mark, if any
        bool* ready = nullptr;    // or else the flag to set, if any
    };

    // The entry's tag, or nothing (and nothing changes) when the handle is already held or
    // the table is full; such a handle is simply never watched.
    std::optional<platform::ReadinessSet::Tag> add_handle(platform::SocketHandle handle,
                                                          UdpSocket* udp, bool* ready);
    [[nodiscard]] bool change_interest(platform::SocketHandle handle,
                                       platform::ReadinessSet::Tag tag, platform::Interest what);
    // Closes the gap, keeping the order of the others.
    void remove_handle(platform::SocketHandle handle, platform::ReadinessSet::Tag tag);

    std::vector<platform::SocketHandle> socket_table_;
    std::vector<UdpSocket*> udp_sockets_;
    std::vector<Entry> entries_; // by tag; a free tag's entry holds no_socket
    std::vector<platform::ReadinessSet::Tag> free_tags_;
    std::unique_ptr<platform::ReadinessSet> readiness_;
    // Kept between waits so that a wake allocates nothing.
    std::vector<platform::ReadinessSet::Tag> ready_tags_;
    std::vector<UdpSocket*> ready_udp_;
};

// Waits until a handle in the table is readable (or writable, where that is watched) or the
// time passes. Returns 0 on time-out; otherwise marks each readable UDP socket (and lists it
// for take_ready_udp), sets the flags of the other ready handles, and returns 1 (a failed
// wait too).
int wait_for_sockets(SocketRegistry& registry, int seconds, int milliseconds);

} // namespace zembrola
