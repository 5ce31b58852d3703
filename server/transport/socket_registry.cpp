#include "transport/socket_registry.h"

#include "transport/socket_udp.h"

#include <algorithm>

namespace zembrola {

ZEMBROLA_SOCKET_REGISTRY::ZEMBROLA_SOCKET_REGISTRY(platform::readiness_set::backend backend)
    : readiness_(platform::make_readiness_set(backend)) {}

std::optional<platform::readiness_set::tag>
ZEMBROLA_SOCKET_REGISTRY::add_handle(platform::socket_handle handle, ZEMBROLA_SOCKET_UDP* udp,
                                     bool* ready) {
    if (socket_table_.size() >= max_handles) return std::nullopt;
    if (std::find(socket_table_.begin(), socket_table_.end(), handle) != socket_table_.end())
        return std::nullopt;
    platform::readiness_set::tag tag;
    if (!free_tags_.empty()) {
        tag = free_tags_.back();
        free_tags_.pop_back();
    } else {
        tag = static_cast<platform::readiness_set::tag>(entries_.size());
        entries_.emplace_back();
    }
    entries_[tag] = ENTRY{handle, udp, ready};
    // Only a number that is no open socket is refused here; it stays in the table, unwatched,
    // like any handle that never becomes readable.
    (void)readiness_->add(handle, tag);
    socket_table_.push_back(handle);
    return tag;
}

bool ZEMBROLA_SOCKET_REGISTRY::change_interest(platform::socket_handle handle,
                                               platform::readiness_set::tag tag,
                                               platform::interest what) {
    return readiness_->watch_for(handle, tag, what);
}

void ZEMBROLA_SOCKET_REGISTRY::remove_handle(platform::socket_handle handle,
                                             platform::readiness_set::tag tag) {
    readiness_->remove(handle);
    std::erase(socket_table_, handle);
    entries_[tag] = ENTRY{};
    free_tags_.push_back(tag);
}

void ZEMBROLA_SOCKET_REGISTRY::unregister_udp(ZEMBROLA_SOCKET_UDP* socket) {
    std::erase(udp_sockets_, socket);
    if (socket->ready_listed) std::erase(ready_udp_, socket);
}

void ZEMBROLA_SOCKET_REGISTRY::take_ready_udp(std::vector<ZEMBROLA_SOCKET_UDP*>& sockets) {
    sockets.swap(ready_udp_);
    ready_udp_.clear();
    for (ZEMBROLA_SOCKET_UDP* socket : sockets) socket->ready_listed = false;
}

int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds) {
    const int n = registry.readiness_->wait(registry.ready_tags_, seconds * 1000 + milliseconds);
    if (n == 0) return 0;
    if (n < 0) return 1;
    for (const platform::readiness_set::tag tag : registry.ready_tags_) {
        // Nothing is removed between the wait and this loop, so every tag is still its own.
        const ZEMBROLA_SOCKET_REGISTRY::ENTRY& entry = registry.entries_[tag];
        if (entry.ready != nullptr) *entry.ready = true;
        ZEMBROLA_SOCKET_UDP* socket = entry.udp;
        if (socket == nullptr) continue;
        socket->readable = true;
        if (!socket->ready_listed) {
            socket->ready_listed = true;
            registry.ready_udp_.push_back(socket);
        }
    }
    return 1;
}

} // namespace zembrola
