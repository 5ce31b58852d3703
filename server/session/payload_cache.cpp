#include "session/payload_cache.h"

#include <algorithm>

namespace zembrola {

namespace {

// FNV-1a with the length mixed in; packets are short, and a clash only costs one comparison.
std::uint64_t payload_hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ bytes.size();
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

void payload_cache::add(std::span<const std::uint8_t> bytes) {
    if (count_ == payload_cache_size) {
        first_ = slot(1);
        --count_;
    }
    const std::size_t index = slot(count_);
    hashes_[index] = payload_hash(bytes);
    entries_[index].assign(bytes.begin(), bytes.end());
    ++count_;
}

int payload_cache::find(std::span<const std::uint8_t> bytes) const {
    const std::uint64_t hash = payload_hash(bytes);
    for (std::size_t position = 0; position < count_; ++position) {
        const std::size_t index = slot(position);
        if (hashes_[index] == hash && std::ranges::equal(entries_[index], bytes))
            return static_cast<int>(position);
    }
    return -1;
}

std::span<const std::uint8_t> payload_cache::at(std::size_t position) const {
    return entries_[slot(position)];
}

} // namespace zembrola
