// The sessions' state machines, not only their readers: one in-process server with the
// manual clock, three clients on their own loopback addresses, and the fuzzer choosing
// what each sends and when time moves. After every step the queues stay within bounds and
// every message the server sends is a well-formed frame of a server-to-client type.
//
// Input: [flags:u8] then steps of [step:u8][its bytes]. Flag bit 0 starts with two
// clients logged in and the first one's game created, to reach play sooner.
#include "fuzz_support.h"
#include "support/test_server.h"

#include <array>
#include <memory>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

constexpr std::size_t queue_bound = 1 << 20;

BYTES bytes_of(std::span<const std::uint8_t> piece) { return BYTES(piece.begin(), piece.end()); }
std::string text_of(std::span<const std::uint8_t> piece) { return std::string(as_text(piece)); }

void check_bounds(const TEST_SERVER& server) {
    for (const auto& user : server.server.users) {
        FUZZ_CHECK(user->socket->waiting_count() <= ZEMBROLA_BUFFERED_UDP::table_size);
        FUZZ_CHECK(user->socket->waiting_bytes() <= ZEMBROLA_BUFFERED_UDP::reorder_budget);
        FUZZ_CHECK(user->play.sent_cache.size() <= 256 && user->play.recv_cache.size() <= 256);
        FUZZ_CHECK(user->play.input_queue.length() <= queue_bound);
        FUZZ_CHECK(user->play.output_queue.length() <= queue_bound);
        FUZZ_CHECK(user->name.size() < 32 && user->emulator.size() < 128);
    }
}

// Reads what has come for the client; the server only ever sends its own types.
void drain(PROTOCOL_CLIENT& client) {
    for (int i = 0; i < 4096; ++i) {
        const auto message = client.receive(0);
        if (!message) return;
        FUZZ_CHECK(message->type >= wire::USER_QUIT && message->type <= wire::SERVER_MESSAGE);
        FUZZ_CHECK(message->name.size() < 32);
    }
}

void step(TEST_SERVER& server, PROTOCOL_CLIENT& client, std::uint8_t action, FUZZ_INPUT& input) {
    switch (action) {
    case 0:
        if (const auto reply = server.hello(client, "HELLO0.83", 0))
            (void)client.accept_reply(*reply);
        break;
    case 1: {
        const std::string name = text_of(input.bytes(input.u8() % 40));
        client.send_user_info(name, "Emu32", input.u8());
        server.pump();
        break;
    }
    case 2:
        server.send(client, wire::PING_REPLY);
        break;
    case 3: {
        const int type = input.u8();
        const std::string name = text_of(input.bytes(input.u8() % 40));
        server.send(client, type, name, bytes_of(input.bytes(input.u8())));
        break;
    }
    case 4:
        server.create_game(client, text_of(input.bytes(input.u8() % 140)));
        break;
    case 5:
        server.join_game(client, input.u8());
        break;
    case 6:
        server.game_chat(client, text_of(input.bytes(input.u8())));
        break;
    case 7:
        server.game_data(client, bytes_of(input.bytes(input.u8())));
        break;
    case 8: {
        static constexpr int types[] = {wire::START_GAME, wire::READY_TO_PLAY, wire::DROP_GAME,
                                        wire::QUIT_GAME,  wire::KEEP_ALIVE,    wire::KICK_USER};
        const int type = types[input.u8() % std::size(types)];
        server.send(client, type, {}, wire::FIELD_WRITER().u16(input.u16()));
        break;
    }
    case 9:
        server.send(client, wire::GAME_CACHE, {}, wire::FIELD_WRITER().u8(input.u8()));
        break;
    case 10:
        client.send_datagram(bytes_of(input.bytes(input.u8())));
        server.pump();
        break;
    case 11:
        server.advance(input.u16());
        break;
    case 12:
        server.partyline_chat(client, text_of(input.bytes(input.u8())));
        break;
    default:
        client.send_quit(text_of(input.bytes(input.u8())));
        server.pump();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZEMBROLA_SETTINGS settings;
    settings.connect_ping_count = 1;
    settings.max_users = 8;
    settings.motd_lines = {"Welcome"};
    TEST_SERVER server{settings};
    std::array<std::unique_ptr<PROTOCOL_CLIENT>, 3> clients;
    for (std::size_t i = 0; i < clients.size(); ++i)
        clients[i] = std::make_unique<PROTOCOL_CLIENT>(static_cast<std::uint8_t>(i + 1));

    FUZZ_INPUT input(data, size);
    if ((input.u8() & 1) != 0) {
        FUZZ_CHECK(!server.log_in(*clients[0], "one").empty());
        FUZZ_CHECK(!server.log_in(*clients[1], "two").empty());
        server.create_game(*clients[0], "Game");
    }
    while (!input.empty()) {
        const std::uint8_t choice = input.u8();
        PROTOCOL_CLIENT& client = *clients[choice % clients.size()];
        step(server, client, static_cast<std::uint8_t>(choice / clients.size() % 14), input);
        check_bounds(server);
        for (auto& each : clients) drain(*each);
    }
    return 0;
}
