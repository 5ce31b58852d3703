// Login, chat and lock-step play across a bad network: every datagram in either direction,
// the handshake included, crosses a relay that loses 10 %, repeats 5 %, holds back 5 % and
// delays the rest by 0 to 30 ms, from a fixed seed.
//
// A message is carried by three datagrams in a row, so the bundles alone repair up to two
// losses in a row. Longer bursts need a resend, and the server resends only while a client
// logs in or plays: a logged-in user outside a game has nothing to repair a gap, and its
// messages stay held up behind it for good. The relay here therefore loses at most two
// datagrams in a row on one path, which still takes every repair the bundles make and
// every resend of login and play (the last messages before a pause have no later bundle).
//
// The clients behave as an emulator does: they repeat a HELLO that got no answer, answer
// probes, and when nothing has come for a while they send their recent messages again. When
// that does not help either, the test moves the server's clock on so that its own resends
// fire. No step waits a fixed time: each loop runs until its condition holds, within a
// generous bound.
#include "support/impaired_relay.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;
using SteadyClock = std::chrono::steady_clock;

Impairment bad_network(std::uint64_t seed) {
    Impairment impairment;
    impairment.loss = 0.10;
    impairment.duplicate = 0.05;
    impairment.reorder = 0.05;
    impairment.delay_min_ms = 0;
    impairment.delay_max_ms = 30;
    impairment.seed = seed;
    impairment.max_loss_burst = 2;
    return impairment;
}

constexpr int frame_bytes = 2;        // one frame of one player's input
constexpr std::size_t send_ahead = 4; // input frames a player sends beyond what it has received

// Player `number`'s input for its `k`-th frame: never zero, so a slot of nobody's input
// (zeros) cannot pass for one.
Bytes input_of(int number, int k) {
    return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(1 + k % 64)};
}

// A client driven as an emulator drives it. Its traffic goes through `port`, the relay's.
class Player {
public:
    Player(std::uint8_t octet, std::string player_name, std::uint16_t port)
        : client(octet), name(std::move(player_name)), port_(port) {}

    void say_hello() { client.send_handshake(port_); }

    // Reads everything that has come and answers it; true when any message came.
    bool poll() {
        bool came = false;
        if (!admitted) {
            const auto reply = client.receive_handshake_reply(0);
            if (!reply || !client.accept_reply(*reply)) return false;
            admitted = came = true;
            client.send_user_info(name, "Emu32", 1);
        }
        for (int i = 0; i < 4096; ++i) {
            auto message = client.receive(0);
            if (!message) break;
            // The ticker's filler lines only carry what came before them.
            came = came || !(message->type == wire::PARTYLINE_CHAT && message->name == "ticker");
            react(*message);
            heard.push_back(std::move(*message));
        }
        send_input();
        return came;
    }

    // What an emulator does when its peer falls silent.
    void nudge() {
        if (!admitted)
            say_hello();
        else
            client.resend_recent(8);
    }

    std::vector<std::string> partyline() const {
        std::vector<std::string> lines;
        for (const auto& message : heard)
            if (message.type == wire::PARTYLINE_CHAT)
                lines.push_back(message.name + ": " + message.fields().text());
        return lines;
    }

    std::size_t count_of(int type) const {
        return static_cast<std::size_t>(
            std::count_if(heard.begin(), heard.end(),
                          [type](const wire::Message& message) { return message.type == type; }));
    }

    bool heard_type(int type, std::string_view from = {}) const {
        return std::any_of(heard.begin(), heard.end(), [&](const wire::Message& message) {
            return message.type == type && (from.empty() || message.name == from);
        });
    }

    ProtocolClient client;
    const std::string name;
    bool admitted = false;
    std::vector<wire::Message> heard;

    // Play: what START_GAME said, how much input to send, the combined frames received.
    int frame_delay = -1, number = 0, player_count = 0;
    bool playing = false;
    int inputs_to_send = 0, inputs_sent = 0;
    std::vector<Bytes> frames;

private:
    void react(const wire::Message& message) {
        auto fields = message.fields();
        switch (message.type) {
        case wire::PING_PROBE:
            // Only while logging in. The server counts a probe it resends for lack of a
            // reply as unanswered, so when the first reply was only late, replies go on
            // coming after the login; it answers each with another probe, and a client
            // that answered those would keep the exchange going for good.
            if (!logged_in_) client.send_ping_reply();
            break;
        case wire::SERVER_STATUS:
            logged_in_ = true;
            break;
        case wire::START_GAME:
            frame_delay = fields.u16();
            number = fields.u8();
            player_count = fields.u8();
            client.send(wire::READY_TO_PLAY);
            break;
        case wire::READY_TO_PLAY:
            playing = frame_delay >= 0;
            break;
        case wire::GAME_DATA: {
            const std::size_t length = fields.u16();
            Bytes packet;
            if (message.payload.size() > 2)
                packet.assign(message.payload.begin() + 2, message.payload.end());
            packet.resize(std::min(length, packet.size()));
            remember(packet);
            break;
        }
        case wire::GAME_CACHE: {
            const std::size_t position = fields.u8();
            if (position < cache_.size())
                take_frames(cache_[position]);
            else
                frames.push_back({}); // a position never sent: shows as a wrong frame
            break;
        }
        default:
            break;
        }
    }

    void remember(const Bytes& packet) {
        if (cache_.size() == 256) cache_.pop_front();
        cache_.push_back(packet);
        take_frames(packet);
    }

    // A packet holds one combined frame per frame of the connection type (here one).
    void take_frames(const Bytes& packet) { frames.push_back(packet); }

    void send_input() {
        while (playing && inputs_sent < inputs_to_send &&
               static_cast<std::size_t>(inputs_sent) < frames.size() + send_ahead) {
            const Bytes input = input_of(number, inputs_sent++);
            client.send(wire::GAME_DATA, {},
                        FieldWriter().u16(static_cast<std::uint16_t>(input.size())).raw(input));
        }
    }

    std::uint16_t port_;
    bool logged_in_ = false;
    std::deque<Bytes> cache_;
};

struct ImpairedNetwork : ::testing::Test {
    static Settings settings() {
        Settings settings;
        // Chat is the traffic here, not the subject of the flood limits.
        settings.flood_msg_nb = 100000;
        settings.game_flood_msg_nb = 100000;
        settings.motd_lines = {"Welcome", "Play fair"};
        return settings;
    }

    TestServer t{settings()};
    std::unique_ptr<ImpairedRelay> relay;
    std::vector<std::unique_ptr<Player>> players;
    // A client on a clean line to the server: its chat lines give the others' bundles
    // something to carry when the server has nothing else to send them.
    std::unique_ptr<ProtocolClient> ticker;
    int filler_lines = 0;
    int clock_moves = 0;

    void make_players(int count, std::uint64_t seed) {
        ticker = std::make_unique<ProtocolClient>(200);
        ASSERT_FALSE(t.log_in(*ticker, "ticker").empty());
        relay = std::make_unique<ImpairedRelay>(t.port(), bad_network(seed));
        for (int i = 0; i < count; ++i)
            players.push_back(std::make_unique<Player>(static_cast<std::uint8_t>(10 + i),
                                                       "p" + std::to_string(i + 1), relay->port()));
    }

    // Runs server and clients until `done` holds; false when it did not within the bound.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto start = SteadyClock::now();
        auto quiet_since = start;
        auto relay_sent = relay->counts().sent;
        int stage = 0;
        for (int round = 0; round < 10'000'000 && SteadyClock::now() - start < limit; ++round) {
            t.pump();
            bool came = false;
            for (auto& player : players) came = player->poll() || came;
            if (ticker) ticker->receive_all(0);
            if (done()) return true;
            const auto now = SteadyClock::now();
            const auto sent = relay->counts().sent;
            if (came) {
                quiet_since = now;
                stage = 0;
            } else if (sent != relay_sent) {
                quiet_since = now; // datagrams still on their way
            } else if (now - quiet_since > std::chrono::milliseconds(200)) {
                unstick(++stage);
                quiet_since = now;
            }
            relay_sent = sent;
            (void)wait_for_sockets(t.server.sockets, 0, 1);
        }
        return false;
    }

    // Silence: first the clients repeat themselves (and the ticker speaks), then the
    // server's clock moves on past its resend time-outs.
    void unstick(int stage) {
        if (stage % 2 == 1) {
            for (auto& player : players) player->nudge();
            // Not while a game plays: there the server's resends repair a gap, and a line
            // would push the missing frames out of what they carry.
            if (ticker && std::none_of(players.begin(), players.end(), [](const auto& player) {
                    return player->frame_delay >= 0;
                })) {
                ticker->send(wire::PARTYLINE_CHAT, {},
                             FieldWriter().text("filler " + std::to_string(filler_lines++)));
            }
        } else {
            ++clock_moves;
            t.advance(2100);
        }
    }

    User* user_named(std::string_view name) const {
        for (const auto& user : t.server.users)
            if (user->name == name && user->is_logged_in()) return user.get();
        return nullptr;
    }

    bool all_logged_in() const {
        return std::all_of(players.begin(), players.end(), [this](const auto& player) {
            return user_named(player->name) != nullptr &&
                   player->heard_type(wire::USER_JOINED, player->name) &&
                   player->count_of(wire::SERVER_MESSAGE) == t.server.settings.motd_lines.size();
        });
    }

    void log_in_all() {
        for (auto& player : players) player->say_hello();
        ASSERT_TRUE(run_until([this] { return all_logged_in(); }, std::chrono::seconds(60)))
            << "not every login got through";
    }

    std::string report() const {
        const auto counts = relay->counts();
        return "relay: " + std::to_string(counts.received) + " in, " +
               std::to_string(counts.dropped) + " dropped, " + std::to_string(counts.duplicated) +
               " repeated, " + std::to_string(counts.held_back) + " held back; the clock moved " +
               std::to_string(clock_moves) + " times";
    }
};

TEST_F(ImpairedNetwork, EveryLoginGetsThroughWithItsWelcome) {
    make_players(6, 14);
    log_in_all();
    for (const auto& player : players) {
        // The welcome: the lists, then the joined notice, then the message of the day.
        std::vector<int> welcome;
        for (const auto& message : player->heard)
            if (message.type != wire::PING_PROBE && message.type != wire::PARTYLINE_CHAT &&
                message.type != wire::USER_JOINED)
                welcome.push_back(message.type);
        EXPECT_EQ(welcome, (std::vector<int>{wire::SERVER_STATUS, wire::SERVER_MESSAGE,
                                             wire::SERVER_MESSAGE}))
            << player->name;
        const User* user = user_named(player->name);
        ASSERT_NE(user, nullptr) << player->name;
        EXPECT_EQ(user->conn_type, 1) << player->name;
    }
    EXPECT_GT(relay->counts().dropped, 0u) << report();
}

TEST_F(ImpairedNetwork, ChatArrivesOnceAndInTheSameOrderForEveryone) {
    make_players(3, 27);
    log_in_all();
    constexpr int lines_each = 25;
    // Each sends its lines a few at a time, as people type, while the others' come in.
    for (int i = 0; i < lines_each; ++i)
        for (auto& player : players)
            player->client.send(wire::PARTYLINE_CHAT, {},
                                FieldWriter().text(player->name + " line " + std::to_string(i)));

    const auto real_lines = [](const Player& player) {
        std::vector<std::string> lines;
        for (const std::string& line : player.partyline())
            if (!line.starts_with("ticker: ")) lines.push_back(line);
        return lines;
    };
    const std::size_t all_lines = lines_each * players.size();
    ASSERT_TRUE(run_until(
        [&] {
            return std::all_of(players.begin(), players.end(), [&](const auto& player) {
                return real_lines(*player).size() >= all_lines;
            });
        },
        std::chrono::seconds(60)))
        << report();

    const std::vector<std::string> first = real_lines(*players[0]);
    ASSERT_EQ(first.size(), all_lines) << "a line came twice";
    for (const auto& player : players) EXPECT_EQ(real_lines(*player), first) << player->name;
    // Each sender's lines in the order typed, each once.
    for (const auto& sender : players) {
        std::vector<std::string> from_sender, typed;
        for (const std::string& line : first)
            if (line.starts_with(sender->name + ": ")) from_sender.push_back(line);
        for (int i = 0; i < lines_each; ++i)
            typed.push_back(sender->name + ": " + sender->name + " line " + std::to_string(i));
        EXPECT_EQ(from_sender, typed);
    }
    EXPECT_GT(relay->counts().dropped, 0u) << report();
}

struct LockStepCase {
    int players;
    int frames; // input frames each player sends
    std::uint64_t seed;
};

struct ImpairedLockStep : ImpairedNetwork, ::testing::WithParamInterface<LockStepCase> {};

TEST_P(ImpairedLockStep, EveryPlayerGetsTheSameCombinedFramesInOrder) {
    const LockStepCase c = GetParam();
    make_players(c.players, c.seed);
    log_in_all();
    Player& owner = *players[0];
    owner.client.send(wire::CREATE_GAME, {}, FieldWriter().text("Room").text("").u32(0));
    ASSERT_TRUE(run_until([this] { return !t.server.games.empty(); }, std::chrono::seconds(30)))
        << report();
    const std::uint32_t game_id = t.server.games.front()->id;
    for (std::size_t i = 1; i < players.size(); ++i)
        players[i]->client.send(wire::JOIN_GAME, {},
                                FieldWriter().u32(game_id).text("").u32(0).u16(0).u8(0));
    ASSERT_TRUE(run_until([&] { return t.server.games.front()->player_count() == c.players; },
                          std::chrono::seconds(30)))
        << report();

    for (auto& player : players) player->inputs_to_send = c.frames;
    owner.client.send(wire::START_GAME);

    // The game frame at which each player's input starts (connection type 1: its delay).
    // The game makes frames until the earliest starter runs out of input.
    const auto every_frame_in = [&] {
        int earliest = 1 << 30;
        for (const auto& player : players) {
            if (player->frame_delay < 0) return false;
            earliest = std::min(earliest, player->frame_delay);
        }
        return std::all_of(players.begin(), players.end(), [&](const auto& player) {
            return static_cast<int>(player->frames.size()) >=
                   c.frames - (player->frame_delay - earliest);
        });
    };
    ASSERT_TRUE(run_until(every_frame_in, std::chrono::seconds(60))) << report();

    // The frames the game must have made, by game frame: slot j carries player j + 1's
    // input from its start frame on, zeros before.
    std::vector<int> start(static_cast<std::size_t>(c.players) + 1, 0);
    int earliest = 1 << 30;
    for (const auto& player : players) {
        ASSERT_EQ(player->player_count, c.players);
        start[static_cast<std::size_t>(player->number)] = player->frame_delay;
        earliest = std::min(earliest, player->frame_delay);
    }
    const auto expected_frame = [&](int game_frame) {
        Bytes frame(static_cast<std::size_t>(frame_bytes * c.players), 0);
        for (int number = 1; number <= c.players; ++number) {
            const int k = game_frame - start[static_cast<std::size_t>(number)];
            if (k < 0) continue;
            const Bytes input = input_of(number, k);
            std::copy(input.begin(), input.end(),
                      frame.begin() + static_cast<std::ptrdiff_t>(frame_bytes * (number - 1)));
        }
        return frame;
    };
    const int last_frame = earliest + c.frames - 1;
    for (const auto& player : players) {
        std::vector<Bytes> expected;
        for (int g = player->frame_delay; g <= last_frame; ++g)
            expected.push_back(expected_frame(g));
        EXPECT_EQ(player->frames, expected) << player->name << ", " << report();
        const User* user = user_named(player->name);
        ASSERT_NE(user, nullptr) << player->name;
        EXPECT_EQ(user->status, UserStatus::playing) << player->name << " was dropped";
    }
    EXPECT_GT(relay->counts().dropped, 0u) << report();
}

INSTANTIATE_TEST_SUITE_P(Players, ImpairedLockStep,
                         ::testing::Values(LockStepCase{2, 150, 2}, LockStepCase{4, 100, 4}),
                         [](const auto& test) {
                             return std::to_string(test.param.players) + "Players";
                         });

} // namespace
