/*
 * Runs a real server inside the test and plays the client's side against it. A request leaves
 * through the ProtocolClient as real datagrams, pump() then runs server passes until nothing is
 * waiting, and the client reads the answers from its own socket. The log-in helpers rest on
 * admit(), which rests on hello(), because the client needs its session port before it can send
 * messages. Time moves only through the shared manual clock.
 */
#include "support/test_server.h"

#include <stdexcept>

namespace zembrola::test_support {

namespace {

// Works on a copy; the port the system picks for 0 is read back through port().
Settings on_any_port(Settings settings) {
    settings.port = 0;
    return settings;
}

} // namespace

// The class declares clock, log and server in this order, and members are built in that order, so
// each one gets references to objects that already exist.
TestServer::TestServer(Settings settings, tick_ms start_ms,
                       platform::ReadinessSet::Backend readiness)
    : clock(start_ms), log(clock), server(clock, log, on_any_port(std::move(settings)), readiness) {
    if (server_start(server) != 0) throw std::runtime_error("cannot open the handshake port");
    // No master-list traffic or log lines unless a test installs an announcement of its own.
    server.announcement.reset();
}

std::uint16_t TestServer::port() const {
    return static_cast<std::uint16_t>(server.main_socket->local_port());
}

void TestServer::pump() {
    // The bound ends the loop for a server that never settles, where the test would otherwise
    // hang.
    for (int pass = 0; pass < 1000; ++pass) {
        // Noted before the pass, which may read the socket empty: a pass that had input is
        // followed by another.
        const bool marked = wait_for_sockets(server.sockets, 0, 0) == 1;
        run_pass(server);
        // What the main loop itself goes on for: messages held beyond a gap do not count,
        // they wait for a datagram that only a readable socket brings.
        if (!marked && !work_waiting(server)) return;
    }
}

void TestServer::advance(tick_ms ms) {
    clock.advance(ms);
    pump();
}

std::optional<std::string> TestServer::hello(ProtocolClient& client, std::string_view text,
                                             int timeout_ms) {
    client.send_handshake(port(), text);
    pump();
    return client.receive_handshake_reply(timeout_ms);
}

bool TestServer::admit(ProtocolClient& client) {
    const auto reply = hello(client);
    return reply && client.accept_reply(*reply);
}

void TestServer::send(ProtocolClient& client, int type, std::string_view name,
                      const Bytes& payload) {
    client.send(type, name, payload);
    pump();
}

std::vector<wire::Message> TestServer::log_in(ProtocolClient& client, std::string_view name,
                                              std::uint8_t conn_type, std::string_view emulator) {
    return log_in_with_ping(client, name, 0, conn_type, emulator);
}

std::vector<wire::Message> TestServer::log_in_with_ping(ProtocolClient& client,
                                                        std::string_view name, tick_ms ping_ms,
                                                        std::uint8_t conn_type,
                                                        std::string_view emulator) {
    if (!admit(client)) return {};
    client.send_user_info(name, emulator, conn_type);
    pump();
    // A server that keeps probing ends this after 64 rounds with an empty result.
    for (int round = 0; round < 64; ++round) {
        std::vector<wire::Message> after = client.receive_at_least(1);
        if (after.empty() || after.back().type == wire::LOGIN_REFUSED) return after;
        if (after.back().type != wire::PING_PROBE) {
            // A welcome: the lists (one status, one line per game), the joined notice and
            // the message of the day.
            const std::size_t welcome = 2 + server.games.size() + server.settings.motd_lines.size();
            // With 3 games and 2 message lines the welcome is 7 messages; if 4 came first, this
            // waits for the other 3.
            if (after.size() < welcome) {
                auto rest = client.receive_at_least(welcome - after.size());
                after.insert(after.end(), rest.begin(), rest.end());
            }
            return after;
        }
        // The clock must move before the reply goes out, or the server would measure a ping of 0.
        clock.advance(ping_ms);
        client.send_ping_reply();
        pump();
    }
    return {};
}

void TestServer::create_game(ProtocolClient& client, std::string_view game_name) {
    send(client, wire::CREATE_GAME, {}, wire::FieldWriter().text(game_name).text("").u32(0));
}

void TestServer::join_game(ProtocolClient& client, std::uint32_t game_id) {
    send(client, wire::JOIN_GAME, {},
         wire::FieldWriter().u32(game_id).text("").u32(0).u16(0).u8(0));
}

void TestServer::game_chat(ProtocolClient& client, std::string_view text) {
    send(client, wire::GAME_CHAT, {}, wire::FieldWriter().text(text));
}

void TestServer::partyline_chat(ProtocolClient& client, std::string_view text) {
    send(client, wire::PARTYLINE_CHAT, {}, wire::FieldWriter().text(text));
}

void TestServer::game_data(ProtocolClient& client, const Bytes& input) {
    send(client, wire::GAME_DATA, {},
         wire::FieldWriter().u16(static_cast<std::uint16_t>(input.size())).raw(input));
}

// The port must match too, since clients may share one address. The pointer is borrowed from
// server.users and lasts only as long as that entry.
User* TestServer::user_of(const ProtocolClient& client) const {
    const platform::NetAddress address = client.address();
    for (const auto& user : server.users)
        if (user->socket->peer.same_ip(address) && user->socket->peer.port == address.port)
            return user.get();
    return nullptr;
}

} // namespace zembrola::test_support
