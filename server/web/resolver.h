// A small cache of host-name look-ups. The blocking look-ups run on one worker thread at
// a time, so the main thread only ever asks again until the answer is there. Used by the
// main thread only; the worker touches nothing but the shared part (the entries, the
// look-up functions and the flags), which it holds a share of until it ends.
// A found address is kept while its entry lives; a failure is asked again once it is
// `failure_lifetime_ms` old, so that a passing fault of the name service heals.
#pragma once

#include "base/clock.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zembrola {

// The blocking look-ups the worker calls; tests hand in fakes so that no query leaves
// the machine. Both are called on the worker thread only, possibly after the resolver
// is gone, so what they refer to must outlive the last look-up they were asked for.
struct ResolverLookups {
    std::function<bool(const char* name, std::uint8_t (&ip)[4])> forward =
        platform::resolve_ipv4_blocking;
    std::function<bool(const std::uint8_t (&ip)[4], std::string& name)> reverse =
        platform::reverse_resolve_blocking;
    // Starts the worker thread (called on the main thread); throws when it cannot.
    std::function<std::jthread(std::function<void()> work)> start_thread =
        [](std::function<void()> work) { return std::jthread(std::move(work)); };
};

class Resolver {
public:
    static constexpr std::size_t name_capacity = 256; // a name keeps at most 255 bytes
    // Shorter than the announcement's minute, so that its next attempt asks again.
    static constexpr tick_ms failure_lifetime_ms = 30'000;

    // Without a clock, the system's tick ages failures.
    explicit Resolver(std::size_t entry_count, ResolverLookups lookups = {},
                      const Clock* clock = nullptr);
    // Never waits for a look-up: a worker still running is told to stop after its current
    // one and left to end on its own, its answer dropped.
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // 0 with the address bytes stored in `address.ip` (its port is left alone), 1 while
    // the answer is pending (ask again later), -1 when the name cannot be resolved, is
    // longer than 255 bytes, or every entry is pending. Case does not matter.
    [[nodiscard]] int lookup(std::string_view name, platform::NetAddress& address);
    // 0 with the official name stored, 1 pending, -1 failed.
    [[nodiscard]] int reverse_lookup(const platform::NetAddress& address, std::string& name);

    // Starts a worker run unless one is going. A thread that cannot be started leaves the
    // pending entries pending; the next look-up of one of them tries again.
    void start_worker();

    // How many worker runs were started; lets callers see that cached answers need none.
    std::size_t worker_runs() const { return worker_runs_; }
    bool is_idle() const { return shared_->idle.load(std::memory_order_acquire); }

private:
    static constexpr std::uint32_t no_address = 0xFFFFFFFFu;
    enum : std::uint8_t { kind_forward = 0, kind_reverse = 1 };

    // Hand-over: the main thread writes name, kind and address, clears `done` and sets
    // `last_used` last (both release); it refills only free or done entries. The worker
    // takes only entries whose `last_used` is non-zero and `done` clear (acquire), stores
    // its answer and then sets `done` (release); the main thread reads an answer only
    // after seeing `done` (acquire).
    struct Entry {
        std::atomic<std::uint64_t> last_used{0}; // use stamp; 0 marks a free entry
        std::atomic<std::uint8_t> done{0};
        std::uint8_t kind = kind_forward;
        char name[name_capacity] = {};
        std::uint32_t address = no_address; // network byte order
        bool failure_seen = false;          // main thread only, like `failure_seen_at`
        tick_ms failure_seen_at = 0;
    };

    // What a worker may touch. The resolver and each worker hold a share, so a worker
    // abandoned at destruction still finds it there when its look-up returns.
    struct Shared {
        Shared(std::size_t entry_count, ResolverLookups functions)
            : entries(std::make_unique<Entry[]>(entry_count)), count(entry_count),
              lookups(std::move(functions)) {}
        std::unique_ptr<Entry[]> entries;
        std::size_t count;
        ResolverLookups lookups;
        std::atomic<bool> idle{true};      // set while no worker runs
        std::atomic<bool> stopping{false}; // set once, by the destructor
    };

    Entry* find_slot();
    tick_ms now() const;
    // True when a finished failure has aged out and was handed to the worker again.
    bool retry_if_stale(Entry& entry);
    void fill(Entry& entry, std::uint8_t kind, std::string_view name, std::uint32_t address);
    static void run_worker(Shared& shared);

    std::shared_ptr<Shared> shared_;
    Entry* entries_; // shared_->entries, for the main thread's loops
    std::size_t count_;
    const Clock* clock_;
    std::uint64_t use_serial_ = 0;
    std::size_t worker_runs_ = 0;
    std::jthread thread_; // the last worker started
};

} // namespace zembrola
