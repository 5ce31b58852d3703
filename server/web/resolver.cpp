#include "web/resolver.h"

#include "base/ascii.h"

#include <cstring>
#include <exception>

namespace zembrola {

namespace {

std::uint32_t key_of(const std::uint8_t (&ip)[4]) {
    std::uint32_t key;
    std::memcpy(&key, ip, 4);
    return key;
}

} // namespace

Resolver::Resolver(std::size_t entry_count, ResolverLookups lookups, const Clock* clock)
    : shared_(std::make_shared<Shared>(entry_count, std::move(lookups))),
      entries_(shared_->entries.get()), count_(entry_count), clock_(clock) {}

tick_ms Resolver::now() const {
    return clock_ != nullptr ? clock_->uptime_ms() : platform::system_tick_ms();
}

// The age of a failure counts from when the main thread first saw it, since the worker
// does not read the clock.
bool Resolver::retry_if_stale(Entry& entry) {
    if (!entry.failure_seen) {
        entry.failure_seen = true;
        entry.failure_seen_at = now();
        return false;
    }
    if (!has_elapsed(now(), entry.failure_seen_at, failure_lifetime_ms)) return false;
    entry.failure_seen = false;
    if (entry.kind == kind_reverse)
        std::memset(entry.name, 0, sizeof entry.name);
    else
        entry.address = no_address;
    entry.done.store(0, std::memory_order_release);
    start_worker();
    return true;
}

// A name server that never answers holds a look-up for as long as the system's resolver
// tries, many seconds; a stop must not wait that long. The worker keeps its share of the
// entries alive, so whatever it writes when it returns lands in memory still owned.
Resolver::~Resolver() {
    shared_->stopping.store(true, std::memory_order_release);
    if (!thread_.joinable()) return;
    if (shared_->idle.load(std::memory_order_acquire))
        thread_.join(); // it has ended or is about to
    else
        thread_.detach();
}

int Resolver::lookup(std::string_view name, platform::NetAddress& address) {
    // A longer name is no host name, and cutting it would cache the answer for another.
    if (name.empty() || name.size() >= name_capacity || name.find('\0') != std::string_view::npos)
        return -1;
    char text[name_capacity] = {};
    std::memcpy(text, name.data(), name.size());
    if (platform::parse_ipv4(text, address.ip)) return 0;

    for (std::size_t i = 0; i < count_; ++i) {
        Entry& e = entries_[i];
        if (e.last_used.load(std::memory_order_relaxed) == 0 || e.kind != kind_forward ||
            !equals_ignoring_case(e.name, name))
            continue;
        e.last_used.store(++use_serial_, std::memory_order_release);
        if (e.done.load(std::memory_order_acquire) == 0) {
            start_worker();
            return 1;
        }
        if (e.address == no_address) return retry_if_stale(e) ? 1 : -1;
        std::memcpy(address.ip, &e.address, 4);
        return 0;
    }
    Entry* slot = find_slot();
    if (slot == nullptr) return -1;
    fill(*slot, kind_forward, name, no_address);
    start_worker();
    return 1;
}

int Resolver::reverse_lookup(const platform::NetAddress& address, std::string& name) {
    const std::uint32_t key = key_of(address.ip);
    if (key == no_address) return -1;
    for (std::size_t i = 0; i < count_; ++i) {
        Entry& e = entries_[i];
        if (e.last_used.load(std::memory_order_relaxed) == 0 || e.kind != kind_reverse ||
            e.address != key)
            continue;
        e.last_used.store(++use_serial_, std::memory_order_release);
        if (e.done.load(std::memory_order_acquire) == 0) {
            start_worker();
            return 1;
        }
        if (e.name[0] == '\0') return retry_if_stale(e) ? 1 : -1;
        name = e.name;
        return 0;
    }
    Entry* slot = find_slot();
    if (slot == nullptr) return -1;
    fill(*slot, kind_reverse, {}, key);
    start_worker();
    return 1;
}

// The first free entry, else the least recently used finished one; none while every
// entry is pending.
Resolver::Entry* Resolver::find_slot() {
    Entry* oldest = nullptr;
    for (std::size_t i = 0; i < count_; ++i) {
        Entry& e = entries_[i];
        const std::uint64_t used = e.last_used.load(std::memory_order_relaxed);
        if (used == 0) return &e;
        if (e.done.load(std::memory_order_acquire) == 0) continue;
        if (oldest == nullptr || used < oldest->last_used.load(std::memory_order_relaxed))
            oldest = &e;
    }
    return oldest;
}

void Resolver::fill(Entry& entry, std::uint8_t kind, std::string_view name, std::uint32_t address) {
    std::memset(entry.name, 0, sizeof entry.name);
    name.copy(entry.name, name.size());
    entry.kind = kind;
    entry.address = address;
    entry.failure_seen = false;
    entry.done.store(0, std::memory_order_release);
    entry.last_used.store(++use_serial_, std::memory_order_release);
}

void Resolver::start_worker() {
    if (!shared_->idle.load(std::memory_order_acquire)) return;
    // The previous worker set `idle` as its last act, so this join returns at once.
    if (thread_.joinable()) thread_.join();
    shared_->idle.store(false, std::memory_order_release);
    try {
        thread_ = shared_->lookups.start_thread([shared = shared_] { run_worker(*shared); });
    } catch (const std::exception&) {
        // No worker runs, so the resolver is idle again and the entries stay pending.
        shared_->idle.store(true, std::memory_order_release);
        return;
    }
    ++worker_runs_;
}

void Resolver::run_worker(Shared& shared) {
    const bool sockets = platform::net_thread_startup();
    for (std::size_t i = 0; i < shared.count && !shared.stopping.load(std::memory_order_acquire);
         ++i) {
        Entry& e = shared.entries[i];
        if (e.last_used.load(std::memory_order_acquire) == 0 ||
            e.done.load(std::memory_order_acquire) != 0)
            continue;
        if (e.kind == kind_forward) {
            std::uint8_t ip[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            if (!sockets || !shared.lookups.forward(e.name, ip)) std::memset(ip, 0xFF, 4);
            e.address = key_of(ip);
        } else {
            std::uint8_t ip[4];
            std::memcpy(ip, &e.address, 4);
            std::string found;
            if (!sockets || !shared.lookups.reverse(ip, found)) found.clear();
            const std::size_t n = found.size() < name_capacity ? found.size() : name_capacity - 1;
            std::memset(e.name, 0, sizeof e.name);
            std::memcpy(e.name, found.data(), n);
        }
        e.done.store(1, std::memory_order_release);
    }
    if (sockets) platform::net_thread_cleanup();
    shared.idle.store(true, std::memory_order_release);
}

} // namespace zembrola
