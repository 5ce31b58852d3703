// Running totals for the metrics page. Each is a plain integer bumped on the loop thread
// where the event happens: no lock and no allocation, so counting costs a datagram nothing
// it would notice. They only ever grow; the page turns them into rates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zembrola {

// Observations counted into fixed buckets by their upper bounds (ascending, in the unit
// the caller observes in); one more bucket takes everything above the last bound.
class CountHistogram {
public:
    static constexpr std::size_t max_bounds = 16;

    CountHistogram(std::initializer_list<std::uint64_t> bounds) {
        for (const std::uint64_t bound : bounds)
            if (bound_count_ < max_bounds) bounds_[bound_count_++] = bound;
    }

    void observe(std::uint64_t value) {
        std::size_t bucket = 0;
        while (bucket < bound_count_ && value > bounds_[bucket]) ++bucket;
        ++counts_[bucket];
        ++count_;
        sum_ += value;
    }

    std::span<const std::uint64_t> bounds() const { return {bounds_.data(), bound_count_}; }
    // Observations in bucket `index` alone (not those below it); index bounds().size() is
    // the bucket above the last bound.
    std::uint64_t in_bucket(std::size_t index) const { return counts_[index]; }
    std::uint64_t count() const { return count_; }
    std::uint64_t sum() const { return sum_; }

private:
    std::array<std::uint64_t, max_bounds> bounds_{};
    std::size_t bound_count_ = 0;
    std::array<std::uint64_t, max_bounds + 1> counts_{};
    std::uint64_t count_ = 0;
    std::uint64_t sum_ = 0;
};

// A total per kind of event, indexed by the kind's enumerator; `size` is the number of kinds.
template <typename KIND, std::size_t size>
struct KindCounts {
    std::array<std::uint64_t, size> counts{};
    std::uint64_t& operator[](KIND kind) { return counts[static_cast<std::size_t>(kind)]; }
    std::uint64_t operator[](KIND kind) const { return counts[static_cast<std::size_t>(kind)]; }
};

// Why a client that asked to come in did not get in.
enum class RefusalKind {
    wrong_version,
    server_full,
    logins_in_flight,
    no_handle,
    banned,
    ping,
    connection_type,
    login_rate,
    address_full,
};
inline constexpr std::size_t refusal_kinds = 9;
// The kinds' words on the metrics page, in the order of the enumerators (here and below).
inline constexpr std::array<std::string_view, refusal_kinds> refusal_words = {
    "wrong_version", "server_full",     "logins_in_flight", "no_handle",   "banned",
    "ping",          "connection_type", "login_rate",       "address_full"};

// Misbehaviour counted against an address.
enum class OffenceKind { flood, bad_text, game_kick };
inline constexpr std::size_t offence_kinds = 3;
inline constexpr std::array<std::string_view, offence_kinds> offence_words = {"flood", "bad_text",
                                                                              "game_kick"};

// Bans placed: the automatic ones of the offence records, an admin's, and an owner's or
// the kick limit's ban from one game.
enum class BanKind { temporary, permanent, admin, game };
inline constexpr std::size_t ban_kinds = 4;
inline constexpr std::array<std::string_view, ban_kinds> ban_words = {"temporary", "permanent",
                                                                      "admin", "game"};

enum class KickKind { admin, game_owner };
inline constexpr std::size_t kick_kinds = 2;
inline constexpr std::array<std::string_view, kick_kinds> kick_words = {"admin", "game_owner"};

// Which answer a browser got.
enum class PageKind { menu, status, json, metrics, empty };
inline constexpr std::size_t page_kinds = 5;
inline constexpr std::array<std::string_view, page_kinds> page_words = {"menu", "status", "json",
                                                                        "metrics", "empty"};

struct ServerCounters {
    KindCounts<RefusalKind, refusal_kinds> refusals;
    KindCounts<OffenceKind, offence_kinds> offences;
    KindCounts<BanKind, ban_kinds> bans;
    KindCounts<KickKind, kick_kinds> kicks;
    KindCounts<PageKind, page_kinds> pages;
    // How long one pass of the loop works, in microseconds: from a tenth of a millisecond
    // to well past the point where players feel it.
    CountHistogram pass_us{100,   250,   500,   1000,   2500,   5000,
                           10000, 25000, 50000, 100000, 250000, 1000000};
    // How long a player's input takes to come back after the combined input went to it, in
    // milliseconds: around the 17 ms of one frame up to seconds of a stalled player.
    CountHistogram frame_lag_ms{5, 10, 17, 25, 34, 50, 100, 250, 500, 1000, 2500, 5000};
};

} // namespace zembrola
