// Prints how long a bystander waits for the echo of its partyline line while one player of
// a game floods input and its partner then sends one packet of many frames, and how many
// input bytes the server holds for the flooder. Figures only; it never fails on time.
// Everything travels over loopback, bounded in count and in time.
#include "support/test_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

constexpr int flood_packets = 2000;
constexpr std::size_t flood_packet_bytes = 8000;
constexpr std::size_t partner_frames = 8000;
constexpr int limit_ms = 30000;

Bytes game_data(const Bytes& input) {
    return wire::FieldWriter().u16(static_cast<std::uint16_t>(input.size())).raw(input);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The bystander's line goes out once the pass that takes the partner's packet has begun, so
// that it waits for whatever work that pass does.
double bystander_round_trip(TestServer& t, ProtocolClient& partner, ProtocolClient& bystander,
                            const Bytes& partner_payload) {
    std::atomic<bool> pass_begun{false};
    std::atomic<bool> echoed{false};
    double round_trip_ms = -1;
    std::thread line([&] {
        while (!pass_begun.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto sent_at = std::chrono::steady_clock::now();
        bystander.send(wire::PARTYLINE_CHAT, {}, wire::FieldWriter().text("ping"));
        if (!bystander.receive_with(wire::PARTYLINE_CHAT, 1, limit_ms).empty())
            round_trip_ms = ms_since(sent_at);
        echoed.store(true);
    });
    if (!partner_payload.empty()) partner.send(wire::GAME_DATA, {}, partner_payload);
    (void)wait_for_sockets(t.server.sockets, 1, 0);
    const auto start = std::chrono::steady_clock::now();
    pass_begun.store(true);
    while (!echoed.load() && ms_since(start) < limit_ms + 1000) {
        run_pass(t.server);
        (void)wait_for_sockets(t.server.sockets, 0, 1);
    }
    line.join();
    return round_trip_ms;
}

} // namespace

int main() {
    TestServer t;
    ProtocolClient flooder(2), partner(3), bystander(4);
    t.log_in(flooder, "flooder");
    t.log_in(partner, "partner");
    t.log_in(bystander, "bystander");
    t.create_game(flooder, "Room");
    t.join_game(partner, 0);
    t.user_of(flooder)->frame_delay = 0;
    t.user_of(partner)->frame_delay = 0;
    t.game_chat(flooder, "/12345");
    t.send(flooder, wire::READY_TO_PLAY);
    t.send(partner, wire::READY_TO_PLAY);
    bystander.receive_all();

    std::printf("idle: bystander round trip %.2f ms\n",
                bystander_round_trip(t, partner, bystander, {}));

    t.game_data(flooder, {1}); // frame size 1
    std::size_t most_queued = 0;
    const auto flood_start = std::chrono::steady_clock::now();
    for (int packet = 0; packet < flood_packets && ms_since(flood_start) < limit_ms; ++packet) {
        t.game_data(flooder, Bytes(flood_packet_bytes, 0xEE));
        if (const User* user = t.user_of(flooder))
            most_queued = std::max(most_queued, user->play.input_queue.length());
    }
    std::printf("flood: %d packets of %zu bytes, at most %zu input bytes queued for the flooder\n",
                flood_packets, flood_packet_bytes, most_queued);

    t.game_data(partner, {2}); // frame size 1
    bystander.receive_all();
    const double busy_ms =
        bystander_round_trip(t, partner, bystander, game_data(Bytes(partner_frames, 0x22)));
    std::printf("partner's packet of %zu frames: bystander round trip %.2f ms\n", partner_frames,
                busy_ms);
    return 0;
}
