// The last 256 game-data payloads of one direction, so that a repeated payload travels as
// its position instead of its bytes. Positions count from the oldest entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrola {

inline constexpr std::size_t payload_cache_size = 256;

class PayloadCache {
public:
    // Adds a copy of the bytes as the newest entry, pushing out the oldest of a full cache.
    void add(std::span<const std::uint8_t> bytes);
    // Position of the first entry holding exactly these bytes, or -1.
    [[nodiscard]] int find(std::span<const std::uint8_t> bytes) const;
    // The position of these bytes, or -1 after adding them as the newest entry. A cache
    // filled through this alone holds each payload once, which lets the look-up try the
    // newest entry first (the one a player's next packet repeats most often) and stop at
    // the first match.
    int find_or_add(std::span<const std::uint8_t> bytes);
    // The entry at a position below size().
    [[nodiscard]] std::span<const std::uint8_t> at(std::size_t position) const;
    std::size_t size() const { return count_; }
    void clear() { first_ = count_ = 0; }

private:
    int find_hashed(std::span<const std::uint8_t> bytes, std::uint64_t hash,
                    bool first_match_is_only) const;
    void add_hashed(std::span<const std::uint8_t> bytes, std::uint64_t hash);
    std::size_t slot(std::size_t position) const {
        return (first_ + position) % payload_cache_size;
    }

    // Every packet to a player is looked up here, in every player's cache in turn, so a
    // look-up must touch little memory: it scans one byte of each entry's hash (256 bytes,
    // eight at a time) and compares the whole hash, then the bytes, only where that byte
    // matches. Slots keep their buffers, so a full cache allocates no more.
    std::array<std::uint8_t, payload_cache_size> tags_{};
    std::array<std::uint64_t, payload_cache_size> hashes_{};
    std::array<std::vector<std::uint8_t>, payload_cache_size> entries_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

} // namespace zembrola
