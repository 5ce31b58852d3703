/*
 * Keeps two arrays in step: the heap of entries, and a table giving each key's index in it.
 * Entries move through place(), which writes both, so a change by key starts at that key's own
 * index and climbs or sinks from there. schedule() adds or moves a key, while cancel() and
 * pop_due() both take one out through remove_at().
 */
#include "base/deadline_heap.h"

namespace zembrola {

void DeadlineHeap::place(std::size_t index, Entry entry) {
    heap_[index] = entry;
    position_[entry.key] = static_cast<std::uint32_t>(index);
}

void DeadlineHeap::sift_up(std::size_t index) {
    // Held aside while others shift into its slot; its own table index is stale until the last
    // place().
    const Entry moving = heap_[index];
    while (index > 0) {
        const std::size_t parent = (index - 1) / 2;
        if (!tick_before(moving.due, heap_[parent].due)) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, moving);
}

void DeadlineHeap::sift_down(std::size_t index) {
    const Entry moving = heap_[index];
    const std::size_t n = heap_.size();
    for (;;) {
        std::size_t child = 2 * index + 1;
        if (child >= n) break;
        // The earlier child must rise, or it would end up below a later sibling.
        if (child + 1 < n && tick_before(heap_[child + 1].due, heap_[child].due)) ++child;
        if (!tick_before(heap_[child].due, moving.due)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, moving);
}

void DeadlineHeap::schedule(Key key, tick_ms due) {
    // Key 5 on an empty table makes six slots, all absent at first.
    if (key >= position_.size()) position_.resize(std::size_t{key} + 1, absent);
    const std::uint32_t index = position_[key];
    if (index == absent) {
        heap_.push_back(Entry{due, key});
        position_[key] = static_cast<std::uint32_t>(heap_.size() - 1);
        sift_up(heap_.size() - 1);
        return;
    }
    const tick_ms before = heap_[index].due;
    heap_[index].due = due;
    if (tick_before(due, before))
        sift_up(index);
    else
        sift_down(index);
}

void DeadlineHeap::remove_at(std::size_t index) {
    position_[heap_[index].key] = absent;
    const Entry last = heap_.back();
    heap_.pop_back();
    // The removed entry was itself the last, so there is no gap to fill.
    if (index == heap_.size()) return;
    // The last entry fills the gap and moves whichever way its time calls for.
    const tick_ms replaced = heap_[index].due;
    place(index, last);
    // With times 1, 10, 2, 11, 12, 3, removing 11 puts 3 under 10, so it must climb.
    if (tick_before(last.due, replaced))
        sift_up(index);
    else
        sift_down(index);
}

void DeadlineHeap::cancel(Key key) {
    if (!contains(key)) return;
    remove_at(position_[key]);
}

bool DeadlineHeap::contains(Key key) const {
    return key < position_.size() && position_[key] != absent;
}

std::optional<tick_ms> DeadlineHeap::due_time(Key key) const {
    if (!contains(key)) return std::nullopt;
    return heap_[position_[key]].due;
}

std::optional<tick_ms> DeadlineHeap::earliest() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().due;
}

std::optional<DeadlineHeap::Key> DeadlineHeap::pop_due(tick_ms now) {
    // One entry a call: repeat until nothing comes back to drain all that are due.
    if (heap_.empty() || tick_before(now, heap_.front().due)) return std::nullopt;
    const Key key = heap_.front().key;
    remove_at(0);
    return key;
}

} // namespace zembrola
