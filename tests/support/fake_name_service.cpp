/*
 * Hands out three functions that look names up in tables held in memory and start threads that are
 * counted. A look-up counts itself, waits out a hold, searches its table under the mutex and
 * counts itself as finished. The same mutex guards the tables, the hold and the number of workers,
 * while the call counters are atomic and can be read at any time. The functions keep a pointer to
 * this object, so none may be called after it is gone.
 */
#include "support/fake_name_service.h"

#include <chrono>
#include <cstring>

namespace zembrola::test_support {

void FakeNameService::add(const std::string& name, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                          std::uint8_t d) {
    const std::lock_guard lock(mutex_);
    // Adding a name again replaces its address.
    forward_[name] = {a, b, c, d};
}

void FakeNameService::add_reverse(std::uint8_t last_octet, const std::string& name) {
    const std::lock_guard lock(mutex_);
    reverse_[last_octet] = name;
}

void FakeNameService::hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeNameService::release() {
    {
        const std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void FakeNameService::wait_while_held() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The mutex is free during the wait, so `release` can get in. After ten seconds the look-up
    // goes on even if still held.
    released_.wait_until(lock, deadline, [this] { return !held_; });
}

FakeNameService::~FakeNameService() {
    // Has to come first: a worker waiting in a held look-up could not end.
    release();
    (void)wait_for_workers();
}

bool FakeNameService::wait_for_workers() {
    std::unique_lock lock(mutex_);
    return worker_ended_.wait_for(lock, std::chrono::seconds(10),
                                  [this] { return workers_running_ == 0; });
}

ResolverLookups FakeNameService::lookups() {
    ResolverLookups l;
    l.start_thread = [this](std::function<void()> work) {
        {
            const std::lock_guard lock(mutex_);
            // Counted before the thread exists, or `wait_for_workers` could see 0 while one is
            // just starting.
            ++workers_running_;
        }
        try {
            return std::jthread([this, work = std::move(work)] {
                work();
                // The last touch of this object: notified under the lock, so that the
                // destructor cannot finish in between.
                const std::lock_guard lock(mutex_);
                --workers_running_;
                worker_ended_.notify_all();
            });
        } catch (...) {
            // No thread was started, so nobody else would take the count back.
            const std::lock_guard lock(mutex_);
            --workers_running_;
            throw;
        }
    };
    l.forward = [this](const char* name, std::uint8_t(&ip)[4]) {
        // Counted before the hold, so a test can see that a look-up has begun while it is still
        // held.
        ++forward_calls_;
        wait_while_held();
        bool found = false;
        {
            const std::lock_guard lock(mutex_);
            const auto it = forward_.find(name);
            if (it != forward_.end()) {
                std::memcpy(ip, it->second.data(), 4);
                found = true;
            }
        }
        ++finished_calls_;
        return found;
    };
    l.reverse = [this](const std::uint8_t(&ip)[4], std::string& name) {
        ++reverse_calls_;
        wait_while_held();
        bool found = false;
        {
            const std::lock_guard lock(mutex_);
            const auto it = reverse_.find(ip[3]);
            if (ip[0] == 127 && it != reverse_.end()) {
                name = it->second;
                found = true;
            }
        }
        ++finished_calls_;
        return found;
    };
    return l;
}

} // namespace zembrola::test_support
