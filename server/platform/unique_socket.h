// Sole ownership of one socket: it is closed when its owner goes away, on every path,
// so no early return can leak a handle and no handle is closed twice.
#pragma once

#include "platform/platform.h"

namespace zembrola {

namespace platform {

class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(SocketHandle handle) noexcept : handle_(handle) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(UniqueSocket&& other) noexcept : handle_(other.release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    SocketHandle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != no_socket; }

    // Gives the handle up without closing it; the caller owns it from now on.
    [[nodiscard]] SocketHandle release() noexcept {
        const SocketHandle handle = handle_;
        handle_ = no_socket;
        return handle;
    }
    // Closes the held handle (if any) and takes `handle` instead.
    void reset(SocketHandle handle = no_socket) noexcept {
        const SocketHandle old = handle_;
        handle_ = handle;
        if (old != no_socket && old != handle) socket_close(old);
    }

private:
    SocketHandle handle_ = no_socket;
};

} // namespace platform

} // namespace zembrola
