// The sessions' state machines, not only their readers: one in-process server with the
// manual clock, three clients on loopback addresses of their own, and the fuzzer choosing
// what each sends and when time moves. After every step the queues and held bytes stay
// within their budgets, and every datagram the server sends is within the wire's limit
// and a bundle of well-formed messages of server-to-client types, each text ended by its
// zero within the frame.
//
// Input: [flags:u8] then steps of [step:u8][its bytes]; the step byte picks the client
// (modulo 3) and the action (the rest, modulo 15). A zero byte, the fuzzer's commonest, is
// a ping reply: as a HELLO, the costliest step, it made half of all steps. Flag bit 0
// starts with two clients logged in and the first one's game created, to reach play
// sooner. Action 14 sends one long message, [kind:u8][length:u16][given:u8][given bytes],
// its text or input the given bytes repeated to the length, so that a small input reaches
// the largest frames.
//
// fuzz/make_session_seeds.py writes the seeds of whole logins and games.
#include "fuzz_support.h"
#include "support/test_server.h"

#include <array>
#include <memory>
#include <string_view>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

constexpr std::size_t queue_bound = 1 << 20;
constexpr int action_count = 15;

Bytes bytes_of(std::span<const std::uint8_t> piece) { return Bytes(piece.begin(), piece.end()); }
std::string text_of(std::span<const std::uint8_t> piece) { return std::string(as_text(piece)); }

void check_bounds(const TestServer& server) {
    for (const auto& user : server.server.users) {
        FUZZ_CHECK(user->socket->waiting_count() <= budget::reorder_messages);
        FUZZ_CHECK(user->socket->waiting_bytes() <= budget::reorder_bytes);
        FUZZ_CHECK(user->socket->history_count() <= budget::history_messages);
        FUZZ_CHECK(user->socket->history_bytes() <= budget::history_bytes);
        FUZZ_CHECK(user->play.sent_cache.size() <= 256 && user->play.recv_cache.size() <= 256);
        FUZZ_CHECK(user->play.input_queue.length() <= queue_bound);
        FUZZ_CHECK(user->play.output_queue.length() <= queue_bound);
        FUZZ_CHECK(user->name.size() < 32 && user->emulator.size() < 128);
    }
}

// Takes the fields `layout` names from the front: '1', '2', '4' integers, 't' a text.
void read_fields(wire::FieldReader& fields, std::string_view layout) {
    for (const char field : layout) {
        switch (field) {
        case '1':
            (void)fields.u8();
            break;
        case '2':
            (void)fields.u16();
            break;
        case '4':
            (void)fields.u32();
            break;
        default:
            (void)fields.text();
            break;
        }
    }
}

// One message the server sent, read by its type's fields: all there, each text with its
// zero, and nothing after the last.
void check_message(const Bytes& frame) {
    const std::optional<wire::Message> message = wire::decode_frame(frame);
    FUZZ_CHECK(message.has_value()); // the name's zero within reach
    wire::FieldReader fields = message->fields();
    switch (message->type) {
    case wire::USER_QUIT:
    case wire::LOGIN_REFUSED:
        read_fields(fields, "2t");
        break;
    case wire::USER_JOINED:
        read_fields(fields, "241");
        break;
    case wire::SERVER_STATUS: {
        const std::uint32_t users = fields.u32();
        const std::uint32_t games = fields.u32();
        for (std::uint32_t i = 0; i < users && !fields.overrun(); ++i) read_fields(fields, "t4121");
        for (std::uint32_t i = 0; i < games && !fields.overrun(); ++i)
            read_fields(fields, "t4ttt1");
        break;
    }
    case wire::PING_PROBE:
        read_fields(fields, "4444");
        break;
    case wire::PARTYLINE_CHAT:
    case wire::GAME_CHAT:
    case wire::SERVER_MESSAGE:
        read_fields(fields, "t");
        break;
    case wire::CREATE_GAME:
        read_fields(fields, "tt4");
        break;
    case wire::QUIT_GAME:
        read_fields(fields, "2");
        break;
    case wire::JOIN_GAME:
        read_fields(fields, "4t421");
        break;
    case wire::PLAYER_LIST: {
        const std::uint32_t players = fields.u32();
        for (std::uint32_t i = 0; i < players && !fields.overrun(); ++i)
            read_fields(fields, "t421");
        break;
    }
    case wire::GAME_STATUS:
        read_fields(fields, "4111");
        break;
    case wire::GAME_CLOSED:
        read_fields(fields, "4");
        break;
    case wire::START_GAME:
        read_fields(fields, "211");
        break;
    case wire::GAME_DATA:
        FUZZ_CHECK(fields.u16() == fields.remaining());
        return;
    case wire::GAME_CACHE:
    case wire::DROP_GAME:
        read_fields(fields, "1");
        break;
    case wire::READY_TO_PLAY:
        break;
    default: {
        const bool a_type_the_server_sends = false;
        FUZZ_CHECK(a_type_the_server_sends);
    }
    }
    FUZZ_CHECK(!fields.overrun() && fields.remaining() == 0);
}

// Every datagram from a session port, whichever session of the server sent it.
void check_datagram(const Bytes& datagram) {
    FUZZ_CHECK(datagram.size() <= budget::datagram);
    const auto entries = wire::decode_bundle(datagram);
    FUZZ_CHECK(entries.has_value() && !entries->empty());
    for (const wire::BundleEntry& entry : *entries) check_message(entry.frame);
}

// Takes in what has come for the client; the watcher checks each datagram on the way.
void drain(ProtocolClient& client) {
    for (int i = 0; i < 4096; ++i)
        if (!client.receive(0)) return;
}

// The given bytes repeated to `length`; a letter when none are given.
std::string long_text(std::size_t length, std::span<const std::uint8_t> given) {
    std::string text(length, 'a');
    if (!given.empty())
        for (std::size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>(given[i % given.size()]);
    return text;
}

// A message too large to travel with the two before it: sent, then sent again alone, as
// the bundle of three is more than the server reads. The next two bundles carry it too and
// are lost the same way; the one after repairs them.
void send_long(TestServer& server, ProtocolClient& client, FuzzInput& input) {
    const std::uint8_t kind = input.u8() % 3;
    // The largest frame that fits a datagram alone: type, empty name, text and its zero.
    const std::size_t length = input.u16() % (budget::bundled_message - 2);
    const std::string text = long_text(length, input.bytes(input.u8()));
    if (kind == 0)
        client.send(wire::PARTYLINE_CHAT, {}, wire::FieldWriter().text(text));
    else if (kind == 1)
        client.send(wire::GAME_CHAT, {}, wire::FieldWriter().text(text));
    else
        client.send(wire::GAME_DATA, {},
                    wire::FieldWriter().u16(static_cast<std::uint16_t>(length)).raw(text));
    client.resend_recent(1);
    server.pump();
}

void step(TestServer& server, ProtocolClient& client, int action, FuzzInput& input) {
    switch (action) {
    case 0:
        server.send(client, wire::PING_REPLY);
        break;
    case 1: {
        const std::string name = text_of(input.bytes(input.u8() % 40));
        client.send_user_info(name, "Emu32", input.u8());
        server.pump();
        break;
    }
    case 2:
        if (const auto reply = server.hello(client, "HELLO0.83", 0))
            (void)client.accept_reply(*reply);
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
        server.send(client, type, {}, wire::FieldWriter().u16(input.u16()));
        break;
    }
    case 9:
        server.send(client, wire::GAME_CACHE, {}, wire::FieldWriter().u8(input.u8()));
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
    case 13:
        client.send_quit(text_of(input.bytes(input.u8())));
        server.pump();
        break;
    default:
        send_long(server, client, input);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool hermetic = loopback_aliases_work();
    FUZZ_CHECK(hermetic);

    Settings settings;
    settings.connect_ping_count = 1;
    settings.max_users = 8;
    settings.motd_lines = {"Welcome"};
    TestServer server{settings};
    const std::uint16_t handshake_port = server.port();
    std::array<std::unique_ptr<ProtocolClient>, 3> clients;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i] = std::make_unique<ProtocolClient>(
            static_cast<std::uint8_t>(own_octet::session_clients + i));
        clients[i]->on_datagram = [handshake_port](const Bytes& datagram,
                                                   const platform::NetAddress& from) {
            if (from.port != handshake_port) check_datagram(datagram);
        };
    }

    FuzzInput input(data, size);
    if ((input.u8() & 1) != 0) {
        FUZZ_CHECK(!server.log_in(*clients[0], "one").empty());
        FUZZ_CHECK(!server.log_in(*clients[1], "two").empty());
        server.create_game(*clients[0], "Game");
    }
    while (!input.empty()) {
        const std::uint8_t choice = input.u8();
        ProtocolClient& client = *clients[choice % clients.size()];
        step(server, client, choice / static_cast<int>(clients.size()) % action_count, input);
        check_bounds(server);
        for (auto& each : clients) drain(*each);
    }
    return 0;
}
