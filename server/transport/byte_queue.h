// A byte buffer appended at its end and consumed from its front. Consuming moves a read
// offset; the consumed bytes are given back only once they outweigh the rest, so each byte
// is moved at most once on average however the queue is consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrola {

class ByteQueue {
public:
    // Nothing happens for a count of 0 or less.
    void append(const void* data, std::ptrdiff_t count);
    // Copies up to `count` front bytes without removing them (only counts them when
    // `destination` is null); returns how many.
    std::size_t copy_front(void* destination, std::size_t count) const;
    void consume_front(std::size_t count);
    void clear() {
        consumed_total_ += length();
        bytes_.clear();
        head_ = 0;
    }
    // Every byte ever consumed or cleared from the front. A reader that took the front
    // earlier learns from it how much of what it took someone else has removed since.
    std::uint64_t consumed_total() const { return consumed_total_; }

    std::size_t length() const { return bytes_.size() - head_; }
    const std::uint8_t* data() const { return bytes_.data() + head_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0; // bytes at the front already consumed
    std::uint64_t consumed_total_ = 0;
};

} // namespace zembrola
