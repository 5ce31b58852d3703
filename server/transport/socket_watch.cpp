#include "transport/socket_watch.h"

#include "transport/socket_registry.h"

#include <utility>

namespace zembrola {

socket_watch::socket_watch(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle,
                           ZEMBROLA_SOCKET_UDP* udp) {
    start(registry, handle, udp, nullptr);
}

socket_watch::socket_watch(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle,
                           bool& ready) {
    start(registry, handle, nullptr, &ready);
}

void socket_watch::start(ZEMBROLA_SOCKET_REGISTRY& registry, platform::socket_handle handle,
                         ZEMBROLA_SOCKET_UDP* udp, bool* ready) {
    if (handle == platform::no_socket) return;
    const auto tag = registry.add_handle(handle, udp, ready);
    if (!tag) return;
    registry_ = &registry;
    handle_ = handle;
    tag_ = *tag;
}

socket_watch::socket_watch(socket_watch&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      handle_(std::exchange(other.handle_, platform::no_socket)), tag_(other.tag_),
      interest_(std::exchange(other.interest_, platform::interest::readable)) {}

socket_watch& socket_watch::operator=(socket_watch&& other) noexcept {
    if (this != &other) {
        end();
        registry_ = std::exchange(other.registry_, nullptr);
        handle_ = std::exchange(other.handle_, platform::no_socket);
        tag_ = other.tag_;
        interest_ = std::exchange(other.interest_, platform::interest::readable);
    }
    return *this;
}

void socket_watch::watch_for(platform::interest what) {
    if (registry_ == nullptr || what == interest_) return;
    // Refused, the handle is still watched as before; its owner's deadline ends it.
    if (registry_->change_interest(handle_, tag_, what)) interest_ = what;
}

void socket_watch::end() {
    if (registry_ != nullptr) registry_->remove_handle(handle_, tag_);
    registry_ = nullptr;
    handle_ = platform::no_socket;
    interest_ = platform::interest::readable;
}

} // namespace zembrola
