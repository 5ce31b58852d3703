// Prints how many numbered messages per second pass between two bundling sockets over
// loopback, what a receiver spends on a full bundle of messages beyond a gap, and the cost
// of building and parsing a typical frame. Figures only; it never fails on time.
#include "base/clock.h"
#include "base/log.h"
#include "transport/buffered_udp.h"
#include "transport/message.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zembrola;

namespace {

class SilentLog final : public Log {
public:
    using Log::Log;
    void write(std::string_view) override {}
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A bundle of `count` messages of `size` bytes, serials `newest` downwards.
std::vector<std::uint8_t> bundle_of(int count, std::uint16_t newest, std::size_t size) {
    std::vector<std::uint8_t> datagram{static_cast<std::uint8_t>(count)};
    for (int i = 0; i < count; ++i) {
        const auto serial = static_cast<std::uint16_t>(newest - i);
        datagram.insert(datagram.end(),
                        {static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                         static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)});
        datagram.insert(datagram.end(), size, 0x42);
    }
    return datagram;
}

// Nanoseconds per datagram for a receiver fed `datagrams` from a plain socket, each read
// once; the receiver's own messages are handed out as they come.
double receive_cost(SocketRegistry& registry, Log& log, int datagrams,
                    const std::function<std::vector<std::uint8_t>(int)>& datagram_of) {
    UdpSocket sender{registry, log};
    BufferedUdp receiver{registry, log};
    if (sender.open(0) != 0 || receiver.open(0) != 0) return 0;
    sender.set_peer(
        platform::NetAddress::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(receiver.port)));
    receiver.set_peer(
        platform::NetAddress::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(sender.port)));
    std::vector<std::vector<std::uint8_t>> prepared;
    for (int i = 0; i < datagrams; ++i) prepared.push_back(datagram_of(i));
    std::vector<std::uint8_t> buffer(32768);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& datagram : prepared) {
        (void)sender.send(datagram.data(), datagram.size());
        if (wait_for_sockets(registry, 0, 100) == 0) continue;
        // Bounded: one read of the socket, then what that read made available.
        for (int reads = 0; reads < 300; ++reads) {
            std::size_t length = buffer.size();
            if (receiver.receive(buffer.data(), length, false, nullptr) != 0) break;
        }
    }
    return seconds_since(start) * 1e9 / datagrams;
}

} // namespace

int main() {
    SystemClock clock;
    SilentLog log{clock};
    SocketRegistry registry;
    BufferedUdp a{registry, log};
    BufferedUdp b{registry, log};
    if (a.open(0) != 0 || b.open(0) != 0) {
        std::fprintf(stderr, "cannot open loopback sockets\n");
        return 1;
    }
    a.set_peer(platform::NetAddress::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(b.port)));
    b.set_peer(platform::NetAddress::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(a.port)));

    constexpr int messages = 50000;
    const std::vector<std::uint8_t> frame(24, 0x42); // about one frame of game input
    std::vector<std::uint8_t> buffer(32768);
    int received = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < messages; ++i) {
        (void)a.send(frame.data(), frame.size());
        // Bounded: each message gets a few chances, then the run goes on without it.
        for (int tries = 0; tries < 4; ++tries) {
            if (wait_for_sockets(registry, 0, 100) == 0) continue;
            std::size_t length = buffer.size();
            if (b.receive(buffer.data(), length, false, nullptr) == 0) {
                ++received;
                break;
            }
        }
    }
    const double elapsed = seconds_since(start);
    std::printf("bundling: %d of %d messages in %.3f s, %.0f messages/s\n", received, messages,
                elapsed, received / elapsed);

    // The same number of datagrams each: three small messages in order; a full bundle of
    // small messages already handed out, which costs the socket and nothing more; a full
    // bundle in order, whose messages are stored and handed out one by one; and a full
    // bundle beyond a gap, whose messages wait.
    constexpr int datagrams = 4000;
    const double in_order = receive_cost(registry, log, datagrams, [](int i) {
        return bundle_of(3, static_cast<std::uint16_t>(i), 24);
    });
    // Serials 65535 down: all behind the expected 0.
    const double full_stale =
        receive_cost(registry, log, datagrams, [](int) { return bundle_of(255, 65535, 24); });
    const double full_in_order = receive_cost(registry, log, datagrams, [](int i) {
        return bundle_of(255, static_cast<std::uint16_t>(255 * (i + 1) - 1), 24);
    });
    // Serials 255 down to 1 while 0 never comes: every entry waits, and from the second
    // datagram on every one is a repeat to look up.
    const double beyond_gap =
        receive_cost(registry, log, datagrams, [](int) { return bundle_of(255, 255, 24); });
    std::printf("receiving, ns per datagram: %.0f three in order; full bundles of 255: %.0f "
                "already handed out, %.0f in order, %.0f beyond a gap (%.1fx three in order)\n",
                in_order, full_stale, full_in_order, beyond_gap, beyond_gap / in_order);

    constexpr int frames = 1000000;
    std::vector<std::uint8_t> area(32784);
    std::size_t total = 0;
    const auto codec_start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        Message out;
        out.type = 0x12;
        out.set_name("player");
        out.put_u16(static_cast<std::uint16_t>(i));
        out.put_bytes(frame.data(), frame.size());
        const std::size_t n = out.serialise(area.data(), max_frame);
        Message in;
        in.parse(area.data(), n, log);
        total += in.take_u16();
    }
    const double codec = seconds_since(codec_start);
    std::printf("frames: %d built and parsed in %.3f s, %.0f ns each (checksum %zu)\n", frames,
                codec, codec * 1e9 / frames, total);
    return 0;
}
