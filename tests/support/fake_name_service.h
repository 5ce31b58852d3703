// Scripted answers for the resolver's blocking look-ups, so that tests never send a
// query off the machine. Counts calls and can hold the worker until released. The
// workers it starts may outlive their resolver; it outlives them: its destructor
// releases a hold and waits for every one of them to end.
#pragma once

#include "web/resolver.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zembrola::test_support {

class FakeNameService {
public:
    FakeNameService() = default;
    ~FakeNameService();
    FakeNameService(const FakeNameService&) = delete;
    FakeNameService& operator=(const FakeNameService&) = delete;

    // Names not listed fail. Keys are matched exactly, as the system would see them.
    void add(const std::string& name, std::uint8_t a, std::uint8_t b, std::uint8_t c,
             std::uint8_t d);
    void add_reverse(std::uint8_t last_octet, const std::string& name);

    // While held, every look-up waits (up to ten seconds) until `release`.
    void hold();
    void release();

    ResolverLookups lookups();
    int forward_calls() const { return forward_calls_.load(); }
    int reverse_calls() const { return reverse_calls_.load(); }
    int finished_calls() const { return finished_calls_.load(); }
    // Waits (up to ten seconds) until every worker thread started through `lookups` has
    // ended, whether or not its resolver still exists; true when they have.
    bool wait_for_workers();

private:
    void wait_while_held();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::map<std::string, std::array<std::uint8_t, 4>> forward_;
    std::map<std::uint8_t, std::string> reverse_;
    std::atomic<int> forward_calls_{0};
    std::atomic<int> reverse_calls_{0};
    std::atomic<int> finished_calls_{0};
    int workers_running_ = 0; // under `mutex_`
    std::condition_variable worker_ended_;
};

} // namespace zembrola::test_support
