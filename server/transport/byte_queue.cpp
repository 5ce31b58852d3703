/*
 * Appends bytes at the end of a vector and consumes them from the front by advancing `head_`,
 * moving the remainder only now and then.
 */
#include "transport/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace zembrola {

void ByteQueue::append(const void* data, std::ptrdiff_t count) {
    if (count <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + count);
}

std::size_t ByteQueue::copy_front(void* destination, std::size_t count) const {
    const std::size_t k = std::min(count, length());
    if (destination != nullptr && k > 0) std::memcpy(destination, data(), k);
    return k;
}

void ByteQueue::consume_front(std::size_t count) {
    const std::size_t taken = std::min(count, length());
    consumed_total_ += taken;
    head_ += taken;
    if (head_ == bytes_.size()) {
        // Adds nothing more to `consumed_total_`, since `length()` is already 0 here.
        clear();
    } else if (head_ > bytes_.size() - head_) {
        // Fewer bytes move than were consumed since the last move.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        // With 10 bytes and 6 consumed, the 4 left have moved to the start.
        head_ = 0;
    }
}

} // namespace zembrola
