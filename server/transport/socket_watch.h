// Membership of one handle in the readiness wait, tied to a lifetime: made, the handle is
// watched; destroyed, it is not. An owner keeps the watch next to its socket and declares
// it after the socket, so the handle leaves the table before it is closed and a reused
// descriptor number can never be watched on behalf of someone else.
#pragma once

#include "platform/platform.h"

namespace zembrola {

class ZEMBROLA_SOCKET_REGISTRY;
class ZEMBROLA_SOCKET_UDP;

class socket_watch {
public:
    socket_watch() = default;
    // Watches `handle` unless it is no_socket, already watched or the table is full;
    // such a watch is empty and removes nothing when it ends. A wait that finds the handle
    // readable marks `udp`, when given.
    socket_watch(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle,
                 ZEMBROLA_SOCKET_UDP* udp = nullptr);
    // The same for a handle that is no UDP socket: a wait that finds it ready as watched
    // sets `ready`, which must outlive the watch; its owner clears it.
    socket_watch(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle, bool& ready);
    ~socket_watch() { end(); }
    socket_watch(socket_watch&& other) noexcept;
    socket_watch& operator=(socket_watch&& other) noexcept;
    socket_watch(const socket_watch&) = delete;
    socket_watch& operator=(const socket_watch&) = delete;

    // True while the handle is in the table on this watch's account.
    explicit operator bool() const { return registry_ != nullptr; }
    platform::socket_handle handle() const { return handle_; }
    // What the wait watches the handle for: readable from the start, writable while its
    // owner has bytes the system would not take. Nothing happens on an empty watch.
    void watch_for(platform::interest what);
    platform::interest watched_for() const { return interest_; }

private:
    void start(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle,
               ZEMBROLA_SOCKET_UDP* udp, bool* ready);
    void end();

    ZEMBROLA_SOCKET_REGISTRY* registry_ = nullptr;
    platform::socket_handle handle_ = platform::no_socket;
    platform::readiness_set::tag tag_ = 0;
    platform::interest interest_ = platform::interest::readable;
};

} // namespace zembrola
