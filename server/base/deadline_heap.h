// Due times by key, the earliest first: a binary min-heap with each key's place kept
// beside it, so that moving or cancelling an entry costs a logarithm, not a search.
//
// Times are the wrapping 32-bit millisecond tick. Two times are ordered by their signed
// difference, which is right as long as all entries lie within 2^31 ms (some 24 days) of
// each other; the server's deadlines lie minutes apart.
#pragma once

#include "base/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zembrola {

// True when `a` comes before `b` on the wrapping tick.
inline bool tick_before(tick_ms a, tick_ms b) {
    return static_cast<std::int32_t>(static_cast<tick_ms>(a - b)) < 0;
}

class DeadlineHeap {
public:
    // Keys are small numbers (the heap keeps a table as long as the largest key).
    using Key = std::uint32_t;

    // Sets the key's due time, adding the key when it is not held.
    void schedule(Key key, tick_ms due);
    // Forgets the key; one not held is ignored.
    void cancel(Key key);
    [[nodiscard]] bool contains(Key key) const;
    [[nodiscard]] std::optional<tick_ms> due_time(Key key) const;

    // The earliest due time, if any entry is held.
    [[nodiscard]] std::optional<tick_ms> earliest() const;
    // Takes out the entry due earliest if it is due at `now` (its time is not after `now`).
    [[nodiscard]] std::optional<Key> pop_due(tick_ms now);

    [[nodiscard]] std::size_t size() const { return heap_.size(); }
    [[nodiscard]] bool empty() const { return heap_.empty(); }

private:
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    struct Entry {
        tick_ms due;
        Key key;
    };

    void place(std::size_t index, Entry entry);
    void sift_up(std::size_t index);
    void sift_down(std::size_t index);
    void remove_at(std::size_t index);

    std::vector<Entry> heap_;
    std::vector<std::uint32_t> position_; // by key: index in heap_, or absent
};

} // namespace zembrola
