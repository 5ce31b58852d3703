// An ordered list of pointers that owns nothing: whoever removes an entry destroys the
// object when it is to die. Indexes out of range give null, never undefined behaviour.
#pragma once

#include <cstddef>
#include <vector>

namespace zembrola {

template <class T>
class PTR_LIST {
public:
    void append(T* item) { items_.push_back(item); }
    std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(items_.size()); }

    T* at(std::ptrdiff_t index) const {
        return index < 0 || index >= count() ? nullptr : items_[static_cast<std::size_t>(index)];
    }

    T* remove_at(std::ptrdiff_t index) {
        if (index < 0 || index >= count()) return nullptr;
        T* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }

    // Removes every entry equal to `item`; returns the index the last of them had, or -1.
    std::ptrdiff_t remove(const T* item) {
        std::ptrdiff_t last = -1;
        for (std::ptrdiff_t i = count() - 1; i >= 0; --i) {
            if (items_[static_cast<std::size_t>(i)] != item) continue;
            if (last < 0) last = i;
            items_.erase(items_.begin() + i);
        }
        return last;
    }

    void clear() { items_.clear(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<T*> items_;
};

} // namespace zembrola
