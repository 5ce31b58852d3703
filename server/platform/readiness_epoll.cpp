// The readiness set on Linux: the kernel keeps the interest list, so adding and removing a
// handle is one call each and a wake reports only the handles that are ready. Elsewhere the
// portable set serves alone.
#include "platform/readiness_system.h"

#if defined(__linux__)

#include <algorithm>
#include <sys/epoll.h>
#include <unistd.h>

namespace zembrola {

namespace platform {

namespace {

class EpollReadinessSet final : public ReadinessSet {
public:
    explicit EpollReadinessSet(int descriptor) : descriptor_(descriptor) {}
    ~EpollReadinessSet() override { ::close(descriptor_); }
    EpollReadinessSet(const EpollReadinessSet&) = delete;
    EpollReadinessSet& operator=(const EpollReadinessSet&) = delete;

    bool add(SocketHandle handle, Tag tag_value) override {
        epoll_event event{};
        event.events = EPOLLIN; // errors and hang-ups are always reported
        event.data.u64 = tag_value;
        if (::epoll_ctl(descriptor_, EPOLL_CTL_ADD, handle, &event) != 0) return false;
        ++count_;
        return true;
    }

    bool watch_for(SocketHandle handle, Tag tag_value, Interest what) override {
        epoll_event event{};
        event.events = what == Interest::writable ? EPOLLOUT : EPOLLIN;
        event.data.u64 = tag_value;
        return ::epoll_ctl(descriptor_, EPOLL_CTL_MOD, handle, &event) == 0;
    }

    void remove(SocketHandle handle) override {
        epoll_event unused{}; // kernels before 2.6.9 want a pointer even here
        if (::epoll_ctl(descriptor_, EPOLL_CTL_DEL, handle, &unused) == 0) --count_;
    }

    int wait(std::vector<Tag>& ready, int timeout_ms) override {
        ready.clear();
        // Room for every held handle, so that one wake reports all that are ready.
        events_.resize(std::max<std::size_t>(count_, 1));
        const int n =
            ::epoll_wait(descriptor_, events_.data(), static_cast<int>(events_.size()), timeout_ms);
        if (n < 0) return -1;
        for (int i = 0; i < n; ++i)
            ready.push_back(static_cast<Tag>(events_[static_cast<std::size_t>(i)].data.u64));
        return n;
    }

    std::size_t size() const override { return count_; }

private:
    int descriptor_;
    std::size_t count_ = 0;
    std::vector<epoll_event> events_; // kept from one wait to the next
};

} // namespace

std::unique_ptr<ReadinessSet> make_system_readiness_set() {
    const int descriptor = ::epoll_create1(EPOLL_CLOEXEC);
    if (descriptor < 0) return nullptr;
    return std::make_unique<EpollReadinessSet>(descriptor);
}

} // namespace platform

} // namespace zembrola

#else

namespace zembrola {

namespace platform {

std::unique_ptr<ReadinessSet> make_system_readiness_set() { return nullptr; }

} // namespace platform

} // namespace zembrola

#endif
