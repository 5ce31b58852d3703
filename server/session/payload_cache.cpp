/*
 * Keeps payloads in a ring and finds them by content. Adding and searching share one hash, whose
 * top byte goes into a separate tag array; a search scans the tags, then checks the full hash and
 * the bytes. Slots are fixed storage, so a matching slot is converted to a position counted from
 * the oldest entry.
 */
#include "session/payload_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 56); }

} // namespace

void PayloadCache::add(std::span<const std::uint8_t> bytes) {
    add_hashed(bytes, payload_hash(bytes));
}

void PayloadCache::add_hashed(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    // In a full cache with first_ at 5, first_ becomes 6 and slot(255) is 5: the new entry
    // overwrites the oldest, and every remaining position drops by one.
    if (count_ == payload_cache_size) {
        first_ = slot(1);
        --count_;
    }
    const std::size_t index = slot(count_);
    hashes_[index] = hash;
    tags_[index] = tag_of(hash);
    entries_[index].assign(bytes.begin(), bytes.end());
    ++count_;
}

int PayloadCache::find(std::span<const std::uint8_t> bytes) const {
    return find_hashed(bytes, payload_hash(bytes), false);
}

int PayloadCache::find_or_add(std::span<const std::uint8_t> bytes) {
    const std::uint64_t hash = payload_hash(bytes);
    if (count_ > 0) {
        const std::size_t newest = slot(count_ - 1);
        if (hashes_[newest] == hash && std::ranges::equal(entries_[newest], bytes))
            return static_cast<int>(count_ - 1);
    }
    const int found = find_hashed(bytes, hash, true);
    if (found < 0) add_hashed(bytes, hash);
    return found;
}

// Slots are scanned in storage order and add() may store duplicates, so unless first_match_is_only
// is set the scan goes on to find the lowest position.
int PayloadCache::find_hashed(std::span<const std::uint8_t> bytes, std::uint64_t hash,
                              bool first_match_is_only) const {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t wanted = ones * tag_of(hash);
    int found = -1;
    for (std::size_t word = 0; word < payload_cache_size; word += 8) {
        std::uint64_t tags = 0;
        std::memcpy(&tags, tags_.data() + word, sizeof tags);
        // The high bit of each byte that equals the wanted tag, and of no other byte.
        const std::uint64_t differs = tags ^ wanted;
        // A zero byte sums to 0x7F and ends as 0x80; a nonzero one has its high bit set by the sum
        // or by itself and ends as 0. No byte sum exceeds 0xFE, so nothing carries over.
        std::uint64_t equal = ~(((differs & low_bits) + low_bits) | differs | low_bits);
        while (equal != 0) {
            const int bit = std::countr_zero(equal);
            equal &= equal - 1;
            const std::size_t byte = std::endian::native == std::endian::little
                                         ? static_cast<std::size_t>(bit / 8)
                                         : 7 - static_cast<std::size_t>(bit / 8);
            const std::size_t index = word + byte;
            const std::size_t position = (index + payload_cache_size - first_) % payload_cache_size;
            // Unfilled slots have zero tags and clear() leaves old ones behind, so a match beyond
            // count_ is not an entry.
            if (position >= count_ || (found >= 0 && position >= static_cast<std::size_t>(found)))
                continue;
            if (hashes_[index] == hash && std::ranges::equal(entries_[index], bytes)) {
                found = static_cast<int>(position);
                if (first_match_is_only) return found;
            }
        }
    }
    return found;
}

std::span<const std::uint8_t> PayloadCache::at(std::size_t position) const {
    return entries_[slot(position)];
}

} // namespace zembrola
