// Sole ownership of one socket: it is closed when its owner goes away, on every path,
// so no early return can leak a handle and no handle is closed twice.
#pragma once

#include "platform/platform.h"

namespace zembrola {

namespace platform {

class unique_socket {
public:
    unique_socket() = default;
    explicit unique_socket(socket_handle handle) noexcept : handle_(handle) {}
    ~unique_socket() { reset(); }
    unique_socket(unique_socket&& other) noexcept : handle_(other.release()) {}
    unique_socket& operator=(unique_socket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_socket(const unique_socket&) = delete;
    unique_socket& operator=(const unique_socket&) = delete;

    socket_handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != no_socket; }

    // Gives the handle up without closing it; the caller owns it from now on.
    [[nodiscard]] socket_handle release() noexcept {
        const socket_handle handle = handle_;
        handle_ = no_socket;
        return handle;
    }
    // Closes the held handle (if any) and takes `handle` instead.
    void reset(socket_handle handle = no_socket) noexcept {
        const socket_handle old = handle_;
        handle_ = handle;
        if (old != no_socket && old != handle) socket_close(old);
    }

private:
    socket_handle handle_ = no_socket;
};

} // namespace platform

} // namespace zembrola
