// Membership of one handle in the readiness wait, tied to a lifetime: made, the handle is
// watched; destroyed, it is not. An owner keeps the watch next to its socket and declares
// it after the socket, so the handle leaves the table before it is closed and a reused
// descriptor number can never be watched on behalf of someone else.
#pragma once

#include "platform/platform.h"

namespace zembrola {

class SocketRegistry;
class UdpSocket;

class SocketWatch {
public:
    SocketWatch() = default;
    // Watches `handle` unless it is no_socket, already watched or the table is full;
    // such a watch is empty and removes nothing when it ends. A wait that finds the handle
    // readable marks `udp`, when given.
    SocketWatch(SocketRegistry& registry, platform::SocketHandle handle, UdpSocket* udp = nullptr);
    // The same for a handle that is no UDP socket: a wait that finds it ready as watched
    // sets `ready`, which must outlive the watch; its owner clears it.
    SocketWatch(SocketRegistry& registry, platform::SocketHandle handle, bool& ready);
    ~SocketWatch() { end(); }
    SocketWatch(SocketWatch&& other) noexcept;
    SocketWatch& operator=(SocketWatch&& other) noexcept;
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // True while the handle is in the table on this watch's account.
    explicit operator bool() const { return registry_ != nullptr; }
    platform::SocketHandle handle() const { return handle_; }
    // What the wait watches the handle for: readable from the start, writable while its
    // owner has bytes the system would not take. Nothing happens on an empty watch.
    void watch_for(platform::Interest what);
    platform::Interest watched_for() const { return interest_; }

private:
    void start(SocketRegistry& registry, platform::SocketHandle handle, UdpSocket* udp,
               bool* ready);
    void end();

    SocketRegistry* registry_ = nullptr;
    platform::SocketHandle handle_ = platform::no_socket;
    platform::ReadinessSet::Tag tag_ = 0;
    platform::Interest interest_ = platform::Interest::readable;
};

} // namespace zembrola
