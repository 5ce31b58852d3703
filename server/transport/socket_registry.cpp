/*
 * Keeps the handles under watch and turns the result of a wait into marks on their owners. Each
 * handle gets a tag, its index in entries_, which leads wait_for_sockets from a reported tag to
 * the socket or flag to set. Readable UDP sockets also collect in ready_udp_ until take_ready_udp
 * hands them over.
 */
#include "transport/socket_registry.h"

#include "transport/socket_udp.h"

#include <algorithm>

namespace zembrola {

SocketRegistry::SocketRegistry(platform::ReadinessSet::Backend backend)
    : readiness_(platform::make_readiness_set(backend)) {}

std::optional<platform::ReadinessSet::Tag> SocketRegistry::add_handle(platform::SocketHandle handle,
                                                                      UdpSocket* udp, bool* ready) {
    if (socket_table_.size() >= max_handles) return std::nullopt;
    if (std::find(socket_table_.begin(), socket_table_.end(), handle) != socket_table_.end())
        return std::nullopt;
    platform::ReadinessSet::Tag tag;
    // Freed tags are used again first, so entries_ grows only when none is free: after tag 3 of 0
    // to 4 is removed, the next handle gets 3, not 5.
    if (!free_tags_.empty()) {
        tag = free_tags_.back();
        free_tags_.pop_back();
    } else {
        tag = static_cast<platform::ReadinessSet::Tag>(entries_.size());
        entries_.emplace_back();
    }
    entries_[tag] = Entry{handle, udp, ready};
    // Only a number that is no open socket is refused here; it stays in the table, unwatched,
    // like any handle that never becomes readable.
    (void)readiness_->add(handle, tag);
    socket_table_.push_back(handle);
    return tag;
}

bool SocketRegistry::change_interest(platform::SocketHandle handle, platform::ReadinessSet::Tag tag,
                                     platform::Interest what) {
    return readiness_->watch_for(handle, tag, what);
}

// Must run once per added tag: a second call would list the tag as free twice and two handles
// would later share one entry.
void SocketRegistry::remove_handle(platform::SocketHandle handle, platform::ReadinessSet::Tag tag) {
    readiness_->remove(handle);
    std::erase(socket_table_, handle);
    entries_[tag] = Entry{};
    free_tags_.push_back(tag);
}

void SocketRegistry::unregister_udp(UdpSocket* socket) {
    std::erase(udp_sockets_, socket);
    if (socket->ready_listed) std::erase(ready_udp_, socket);
}

void SocketRegistry::take_ready_udp(std::vector<UdpSocket*>& sockets) {
    // The swap recycles the caller's storage for the next list. Once handed over, a socket
    // destroyed later is not erased from the caller's vector.
    sockets.swap(ready_udp_);
    ready_udp_.clear();
    for (UdpSocket* socket : sockets) socket->ready_listed = false;
}

int wait_for_sockets(SocketRegistry& registry, int seconds, int milliseconds) {
    const int n = registry.readiness_->wait(registry.ready_tags_, seconds * 1000 + milliseconds);
    if (n == 0) return 0;
    if (n < 0) return 1;
    for (const platform::ReadinessSet::Tag tag : registry.ready_tags_) {
        // Nothing is removed between the wait and this loop, so every tag is still its own.
        const SocketRegistry::Entry& entry = registry.entries_[tag];
        if (entry.ready != nullptr) *entry.ready = true;
        UdpSocket* socket = entry.udp;
        if (socket == nullptr) continue;
        socket->readable = true;
        // Several waits may report a socket before the list is taken; the flag keeps it listed
        // once.
        if (!socket->ready_listed) {
            socket->ready_listed = true;
            registry.ready_udp_.push_back(socket);
        }
    }
    return 1;
}

} // namespace zembrola
