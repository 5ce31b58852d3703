// A whole server in the test's own process: manual clock, captured log, real loopback
// sockets on ports the system chooses. The test drives it pass by pass; nothing sleeps.
#pragma once

#include "app/main_loop.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "support/protocol_client.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola::test_support {

class TestServer {
public:
    // `settings.port` is replaced by 0. Throws when the handshake port cannot be opened.
    explicit TestServer(
        Settings settings = {}, tick_ms start_ms = 1'000'000,
        platform::ReadinessSet::Backend readiness = platform::ReadinessSet::Backend::system);
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;

    // Runs passes, each after a zero-time readiness wait, until one finds nothing waiting.
    // Always runs at least one, so time-outs due at the current time fire.
    void pump();
    // Moves the clock, then pumps.
    void advance(tick_ms ms);

    // Sends `text` to the handshake port and returns the reply, if one comes within
    // `timeout_ms` (returning as soon as it is there).
    std::optional<std::string> hello(ProtocolClient& client, std::string_view text = "HELLO0.83",
                                     int timeout_ms = 5000);
    // A HELLO that must be admitted; the client then knows its session port.
    bool admit(ProtocolClient& client);
    // Sends one message and pumps.
    void send(ProtocolClient& client, int type, std::string_view name = {},
              const Bytes& payload = {});

    // Admission, USER_INFO and a reply to every probe. Returns what the client received
    // after its last reply (the lists, USER_JOINED, the message of the day, or a refusal).
    std::vector<wire::Message> log_in(ProtocolClient& client, std::string_view name,
                                      std::uint8_t conn_type = 1,
                                      std::string_view emulator = "Emu32");
    // The same with every probe answered `ping_ms` after it went out, by the manual clock:
    // the server measures that ping and derives the frame delay from it as for anyone.
    std::vector<wire::Message> log_in_with_ping(ProtocolClient& client, std::string_view name,
                                                tick_ms ping_ms, std::uint8_t conn_type = 1,
                                                std::string_view emulator = "Emu32");

    // Room and chat requests as an emulator sends them; each pumps.
    void create_game(ProtocolClient& client, std::string_view game_name);
    void join_game(ProtocolClient& client, std::uint32_t game_id);
    void game_chat(ProtocolClient& client, std::string_view text);
    void partyline_chat(ProtocolClient& client, std::string_view text);
    // GAME_DATA with a length field equal to the bytes.
    void game_data(ProtocolClient& client, const Bytes& input);

    // The session whose peer has this client's address and port, if it still exists.
    User* user_of(const ProtocolClient& client) const;

    ManualClock clock;
    CaptureLog log;
    Server server;
};

} // namespace zembrola::test_support
