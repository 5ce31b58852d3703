// What every fuzz target shares: a log that keeps nothing, a check that stops the run
// whatever the build type, and a reader that cuts the fuzzer's bytes into pieces.
#pragma once

#include "base/clock.h"
#include "base/log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// Unlike assert, stays in a release build; the fuzzer records the input that tripped it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace zembrola::test_support {

// Last octets of the loopback addresses the targets' own peers bind. Tests and the other
// targets take 127.0.0.1 and low octets, and any of them may send to a port it no longer
// owns just as a target's fresh socket takes that port; a socket that only hears its peer's
// address then drops such a stray instead of taking it for the peer's. Each block is one
// target's alone, so fuzzers and tests run side by side. Native only: under Wine all of
// 127.0.0.0/8 sends from 127.0.0.1 (see raw_peer.cpp), and the targets refuse to start.
namespace own_octet {
inline constexpr std::uint8_t session_clients = 211; // 211 to 213
inline constexpr std::uint8_t transport_peer = 221;
inline constexpr std::uint8_t transport_stranger = 222;
inline constexpr std::uint8_t handshake_peers = 231; // 231 to 238
} // namespace own_octet

class FuzzClock final : public Clock {
public:
    tick_ms uptime_ms() const override { return 0; }
    std::uint64_t long_uptime_ms() const override { return 0; }
    platform::LocalTime local_now() const override { return {2026, 12, 14, 17, 36, 8, 123}; }
    std::int64_t calendar_seconds() const override { return 1797269768; }
    std::int64_t started_at_seconds() const override { return 1797269768; }
};

// Formats every line, so the formatting of outside text is fuzzed too, and keeps none.
class FuzzLog final : public Log {
public:
    FuzzLog() : Log(clock_) {}
    void write(std::string_view bytes) override { written += bytes.size(); }
    std::size_t written = 0;

private:
    FuzzClock clock_;
};

// The fuzzer's bytes, taken from the front: small numbers for choices, then pieces.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }
    std::size_t size() const { return rest_.size(); }
    std::uint8_t u8() {
        if (rest_.empty()) return 0;
        const std::uint8_t value = rest_[0];
        rest_ = rest_.subspan(1);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    // Up to `count` bytes (fewer at the end).
    std::span<const std::uint8_t> bytes(std::size_t count) {
        count = std::min(count, rest_.size());
        const auto piece = rest_.first(count);
        rest_ = rest_.subspan(count);
        return piece;
    }
    std::span<const std::uint8_t> rest() { return bytes(rest_.size()); }

private:
    std::span<const std::uint8_t> rest_;
};

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace zembrola::test_support
