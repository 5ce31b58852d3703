#include "transport/socket_registry.h"

#include "transport/socket_udp.h"

#include <algorithm>
#include <unordered_set>

namespace zembrola {

void ZEMBROLA_SOCKET_REGISTRY::add_handle(platform::socket_handle handle) {
    if (socket_table_.size() >= max_handles) return;
    if (std::find(socket_table_.begin(), socket_table_.end(), handle) != socket_table_.end())
        return;
    socket_table_.push_back(handle);
}

void ZEMBROLA_SOCKET_REGISTRY::remove_handle(platform::socket_handle handle) {
    std::erase(socket_table_, handle);
}

void ZEMBROLA_SOCKET_REGISTRY::unregister_udp(ZEMBROLA_SOCKET_UDP* socket) {
    std::erase(udp_sockets_, socket);
}

int wait_for_sockets(ZEMBROLA_SOCKET_REGISTRY& registry, int seconds, int milliseconds) {
    const auto& table = registry.socket_table();
    std::vector<std::uint8_t> ready(table.size());
    const int n = platform::wait_readable(table, ready, seconds * 1000 + milliseconds);
    if (n == 0) return 0;
    if (n < 0) return 1;
    std::unordered_set<platform::socket_handle> ready_handles;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (ready[i]) ready_handles.insert(table[i]);
    for (ZEMBROLA_SOCKET_UDP* socket : registry.udp_sockets())
        if (socket->handle != platform::no_socket && ready_handles.contains(socket->handle))
            socket->readable = true;
    return 1;
}

} // namespace zembrola
