/*
 * Ties a handle's place in the registry to the life of a SocketWatch. start adds the handle and
 * keeps the tag it got, end gives both back, and a move passes that duty on. A non-null registry_
 * is the sole sign of a held handle, so the registry must outlive its watches.
 */
#include "transport/socket_watch.h"

#include "transport/socket_registry.h"

#include <utility>

namespace zembrola {

SocketWatch::SocketWatch(SocketRegistry& registry, platform::SocketHandle handle, UdpSocket* udp) {
    start(registry, handle, udp, nullptr);
}

SocketWatch::SocketWatch(SocketRegistry& registry, platform::SocketHandle handle, bool& ready) {
    start(registry, handle, nullptr, &ready);
}

void SocketWatch::start(SocketRegistry& registry, platform::SocketHandle handle, UdpSocket* udp,
                        bool* ready) {
    if (handle == platform::no_socket) return;
    const auto tag = registry.add_handle(handle, udp, ready);
    if (!tag) return;
    registry_ = &registry;
    handle_ = handle;
    tag_ = *tag;
}

// The registry's entry refers to the socket or flag, not to the watch, so a move needs no change
// there. tag_ may stay behind, as it means nothing once registry_ is null.
SocketWatch::SocketWatch(SocketWatch&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      handle_(std::exchange(other.handle_, platform::no_socket)), tag_(other.tag_),
      interest_(std::exchange(other.interest_, platform::Interest::readable)) {}

SocketWatch& SocketWatch::operator=(SocketWatch&& other) noexcept {
    if (this != &other) {
        // Gives up the handle held so far; overwriting the members first would leave it in the
        // table for good.
        end();
        registry_ = std::exchange(other.registry_, nullptr);
        handle_ = std::exchange(other.handle_, platform::no_socket);
        tag_ = other.tag_;
        interest_ = std::exchange(other.interest_, platform::Interest::readable);
    }
    return *this;
}

void SocketWatch::watch_for(platform::Interest what) {
    if (registry_ == nullptr || what == interest_) return;
    // Refused, the handle is still watched as before; its owner's deadline ends it.
    if (registry_->change_interest(handle_, tag_, what)) interest_ = what;
}

void SocketWatch::end() {
    if (registry_ != nullptr) registry_->remove_handle(handle_, tag_);
    registry_ = nullptr;
    handle_ = platform::no_socket;
    interest_ = platform::Interest::readable;
}

} // namespace zembrola
