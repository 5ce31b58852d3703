// Prints how many numbered messages per second pass between two bundling sockets over
// loopback, and the cost of building and parsing a typical frame. Figures only; it never
// fails on time.
#include "base/clock.h"
#include "base/log.h"
#include "transport/buffered_udp.h"
#include "transport/message.h"

#include <chrono>
#include <cstdio>
#include <vector>

using namespace zembrola;

namespace {

class SILENT_LOG final : public ZEMBROLA_LOG {
public:
    using ZEMBROLA_LOG::ZEMBROLA_LOG;
    void write(std::string_view) override {}
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    ZEMBROLA_SYSTEM_CLOCK clock;
    SILENT_LOG log{clock};
    ZEMBROLA_SOCKET_REGISTRY registry;
    ZEMBROLA_BUFFERED_UDP a{registry, log};
    ZEMBROLA_BUFFERED_UDP b{registry, log};
    if (a.open(0) != 0 || b.open(0) != 0) {
        std::fprintf(stderr, "cannot open loopback sockets\n");
        return 1;
    }
    a.set_peer(platform::net_address::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(b.port)));
    b.set_peer(platform::net_address::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(a.port)));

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

    constexpr int frames = 1000000;
    std::vector<std::uint8_t> area(32784);
    std::size_t total = 0;
    const auto codec_start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        ZEMBROLA_MESSAGE out;
        out.type = 0x12;
        out.set_name("player");
        out.put_u16(static_cast<std::uint16_t>(i));
        out.put_bytes(frame.data(), frame.size());
        const std::size_t n = out.serialise(area.data(), max_frame);
        ZEMBROLA_MESSAGE in;
        in.parse(area.data(), n, log);
        total += in.take_u16();
    }
    const double codec = seconds_since(codec_start);
    std::printf("frames: %d built and parsed in %.3f s, %.0f ns each (checksum %zu)\n", frames,
                codec, codec * 1e9 / frames, total);
    return 0;
}
