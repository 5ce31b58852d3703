#include "transport/socket_registry.h"

#include "transport/socket_udp.h"

#include <algorithm>

namespace zembrola {

bool ZEMBROLA_SOCKET_REGISTRY::add_handle(platform::socket_handle handle) {
    if (socket_table_.size() >= max_handles) return false;
    if (std::find(socket_table_.begin(), socket_table_.end(), handle) != socket_table_.end())
        return false;
    socket_table_.push_back(handle);
    return true;
}

void ZEMBROLA_SOCKET_REGISTRY::remove_handle(platform::socket_handle handle) {
    std::erase(socket_table_, handle);
}

void ZEMBROLA_SOCKET_REGISTRY::unregister_udp(ZEMBROLA_SOCKET_UDP* socket) {
    std::erase(udp_sockets_, socket);
}

int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds) {
    const auto& table = registry.socket_table_;
    registry.ready_.resize(table.size());
    const int n = registry.waiter_.wait(table, registry.ready_, seconds * 1000 + milliseconds);
    if (n == 0) return 0;
    if (n < 0) return 1;
    auto& ready_handles = registry.ready_handles_;
    ready_handles.clear();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (registry.ready_[i]) ready_handles.push_back(table[i]);
    std::sort(ready_handles.begin(), ready_handles.end());
    for (ZEMBROLA_SOCKET_UDP* socket : registry.udp_sockets_)
        if (socket->handle() != platform::no_socket &&
            std::binary_search(ready_handles.begin(), ready_handles.end(), socket->handle()))
            socket->readable = true;
    return 1;
}

} // namespace zembrola
