#include "transport/socket_watch.h"

#include "transport/socket_registry.h"

#include <utility>

namespace zembrola {

socket_watch::socket_watch(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle) {
    if (handle == platform::no_socket || !registry.add_handle(handle)) return;
    registry_ = &registry;
    handle_ = handle;
}

socket_watch::socket_watch(socket_watch&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      handle_(std::exchange(other.handle_, platform::no_socket)) {}

socket_watch& socket_watch::operator=(socket_watch&& other) noexcept {
    if (this != &other) {
        end();
        registry_ = std::exchange(other.registry_, nullptr);
        handle_ = std::exchange(other.handle_, platform::no_socket);
    }
    return *this;
}

void socket_watch::end() {
    if (registry_ != nullptr) registry_->remove_handle(handle_);
    registry_ = nullptr;
    handle_ = platform::no_socket;
}

} // namespace zembrola
