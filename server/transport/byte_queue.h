// A byte buffer appended at its end and consumed from its front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrola {

class BYTE_QUEUE {
public:
    // Nothing happens for a count of 0 or less.
    void append(const void* data, std::ptrdiff_t count);
    // Copies up to `count` front bytes without removing them (only counts them when
    // `destination` is null); returns how many.
    std::size_t copy_front(void* destination, std::size_t count) const;
    void consume_front(std::size_t count);
    void clear() { bytes_.clear(); }

    std::size_t length() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace zembrola
