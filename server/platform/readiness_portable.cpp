// The readiness set over the one poll-like call every platform has (ReadinessWait), and the
// choice of backend. Makes no system call of its own.
#include "platform/platform.h"
#include "platform/readiness_system.h"

#include <algorithm>

namespace zembrola {

namespace platform {

namespace {

// Each wait passes the whole list down, so a wake costs in proportion to the handles held:
// the fallback where the system offers nothing better.
class PortableReadinessSet final : public ReadinessSet {
public:
    bool add(SocketHandle handle, Tag tag_value) override {
        if (std::find(handles_.begin(), handles_.end(), handle) != handles_.end()) return false;
        handles_.push_back(handle);
        tags_.push_back(tag_value);
        interests_.push_back(Interest::readable);
        return true;
    }

    bool watch_for(SocketHandle handle, Tag tag_value, Interest what) override {
        const auto it = std::find(handles_.begin(), handles_.end(), handle);
        if (it == handles_.end()) return false;
        const auto position = static_cast<std::size_t>(it - handles_.begin());
        tags_[position] = tag_value;
        interests_[position] = what;
        return true;
    }

    void remove(SocketHandle handle) override {
        const auto it = std::find(handles_.begin(), handles_.end(), handle);
        if (it == handles_.end()) return;
        // The order of the list means nothing here, so the last entry fills the gap.
        const auto position = static_cast<std::size_t>(it - handles_.begin());
        handles_[position] = handles_.back();
        tags_[position] = tags_.back();
        interests_[position] = interests_.back();
        handles_.pop_back();
        tags_.pop_back();
        interests_.pop_back();
    }

    int wait(std::vector<Tag>& ready, int timeout_ms) override {
        ready.clear();
        flags_.resize(handles_.size());
        const int n = waiter_.wait(handles_, interests_, flags_, timeout_ms);
        if (n < 0) return -1;
        for (std::size_t i = 0; i < handles_.size(); ++i)
            if (flags_[i] != 0) ready.push_back(tags_[i]);
        return static_cast<int>(ready.size());
    }

    std::size_t size() const override { return handles_.size(); }

private:
    std::vector<SocketHandle> handles_;
    std::vector<Tag> tags_;           // beside handles_, entry for entry
    std::vector<Interest> interests_; // the same
    std::vector<std::uint8_t> flags_;
    ReadinessWait waiter_;
};

} // namespace

std::unique_ptr<ReadinessSet> make_readiness_set(ReadinessSet::Backend which) {
    if (which == ReadinessSet::Backend::system) {
        if (std::unique_ptr<ReadinessSet> system = make_system_readiness_set()) return system;
    }
    return std::make_unique<PortableReadinessSet>();
}

} // namespace platform

} // namespace zembrola
