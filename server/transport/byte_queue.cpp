#include "transport/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace zembrola {

void BYTE_QUEUE::append(const void* data, std::ptrdiff_t count) {
    if (count <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
}

std::size_t BYTE_QUEUE::copy_front(void* destination, std::size_t count) const {
    const std::size_t k = std::min(count, bytes_.size());
    if (destination != nullptr && k > 0) std::memcpy(destination, bytes_.data(), k);
    return k;
}

void BYTE_QUEUE::consume_front(std::size_t count) {
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes_.size())));
}

} // namespace zembrola
