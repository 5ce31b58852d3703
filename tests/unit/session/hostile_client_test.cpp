// Clients that follow the wire format byte for byte yet try to hold memory, speak in
// another user's name or write into the log.
#include "base/config_reader.h"
#include "base/format_text.h"
#include "session/admission.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;
using namespace std::string_literals;

TEST(HostileClient, MessagesAheadOfTheGapHoldBoundedMemory) {
    TestServer t;
    ProtocolClient mallory(2);
    ASSERT_TRUE(t.admit(mallory));
    User* user = t.user_of(mallory);
    ASSERT_NE(user, nullptr);
    const BufferedUdp& socket = *user->socket;

    // Heard once (serial 0), then serial 1 never comes; everything else is as large as a
    // datagram allows.
    const Bytes tiny = wire::encode_frame(wire::KEEP_ALIVE, "", {});
    mallory.send_datagram(wire::encode_bundle({{0, tiny}}));
    t.pump();
    ASSERT_TRUE(user->peer_latched);
    const Bytes big = wire::encode_frame(wire::KEEP_ALIVE, "", Bytes(32000, 0x55));
    for (std::uint16_t serial = 2; serial <= 41; ++serial) {
        mallory.send_datagram(wire::encode_bundle({{serial, big}}));
        t.pump();
        ASSERT_LE(socket.waiting_bytes(), BufferedUdp::reorder_budget) << serial;
    }
    EXPECT_GE(socket.waiting_bytes(), 32000u) << "the latest messages still wait";

    // Entries 256 serials ahead or more can never be filled in; small ones cost nothing either.
    const std::size_t waiting = socket.waiting_count();
    for (const int serial : {257, 258, 1001, 32768})
        mallory.send_datagram(wire::encode_bundle({{static_cast<std::uint16_t>(serial), tiny}}));
    t.pump();
    EXPECT_EQ(socket.waiting_count(), waiting);
    mallory.send_datagram(wire::encode_bundle({{256, tiny}}));
    t.pump();
    EXPECT_EQ(socket.waiting_count(), waiting + 1) << "255 ahead is still in reach";

    // The session goes on once the gap is filled.
    mallory.send_datagram(wire::encode_bundle(
        {{1, wire::encode_frame(wire::USER_INFO, "mallory", FieldWriter().text("Emu32").u8(1))}}));
    t.pump();
    EXPECT_EQ(user->name, "mallory");
    EXPECT_EQ(types_of(mallory.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
}

} // namespace

namespace {

// A line as long as a datagram can carry used to be relayed in datagrams longer than a
// client reads; since messages are handed out in order, nothing after it ever reached its
// listeners. Such a line now counts as unterminated.
TEST(HostileClient, AnOverlongChatLineWedgesNoOne) {
    struct Case {
        const char* what;
        int type;
        std::string log_line;
    };
    const Case cases[] = {
        {"partyline", wire::PARTYLINE_CHAT, format_text(TXT_PARTYLINE_UNTERMINATED_LOG, "mallory")},
        {"game", wire::GAME_CHAT, format_text(TXT_GAME_CHAT_UNTERMINATED_LOG, "mallory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer t;
        ProtocolClient mallory(2), bob(3), carol(4);
        t.log_in(mallory, "mallory");
        t.log_in(bob, "bob");
        t.create_game(mallory, "Room");
        t.join_game(bob, 0);
        bob.receive_all();

        // Alone in its bundle, the line and its frame just fit a datagram the server reads.
        const Bytes line = FieldWriter().text(std::string(32757, 'x'));
        const Bytes frame = wire::encode_frame(c.type, "", line);
        mallory.send_datagram(wire::encode_bundle({{mallory.next_serial(), frame}}));
        t.pump();
        EXPECT_EQ(t.user_of(mallory), nullptr);
        EXPECT_TRUE(t.log.contains(c.log_line));
        EXPECT_EQ(t.server.ip_records.size(), 1u);

        // Everything after it still reaches bob.
        std::string quit_text;
        for (const auto& message : bob.receive_with(wire::USER_QUIT, 1, 1000)) {
            if (message.type != wire::USER_QUIT) continue;
            auto fields = message.fields();
            fields.u16();
            quit_text = fields.text();
        }
        EXPECT_EQ(quit_text, TXT_CHAT_UNTERMINATED);
        t.log_in(carol, "carol");
        t.partyline_chat(carol, "anyone?");
        t.partyline_chat(bob, "yes");
        const auto heard = bob.receive_with(wire::PARTYLINE_CHAT, 2);
        std::vector<std::string> joined;
        std::vector<std::string> lines;
        for (const auto& message : heard) {
            if (message.type == wire::USER_JOINED) joined.push_back(message.name);
            if (message.type == wire::PARTYLINE_CHAT) lines.push_back(message.fields().text());
        }
        EXPECT_EQ(joined, std::vector<std::string>{"carol"});
        EXPECT_EQ(lines, (std::vector<std::string>{"anyone?", "yes"}));
        EXPECT_EQ(bob.oversized_datagrams(), 0u);
        EXPECT_EQ(mallory.oversized_datagrams(), 0u);
        EXPECT_EQ(carol.oversized_datagrams(), 0u);
    }
}

TEST(HostileClient, QuitOfASessionThatNeverLoggedInIsNotAnnounced) {
    struct Case {
        const char* what;
        Bytes payload;
        std::string log_line;
        bool offence;
    };
    const Case cases[] = {
        {"plain", FieldWriter().u16(0).text("bye"), format_text(TXT_QUIT_LOG, "alice"), false},
        {"unterminated", FieldWriter().u16(0).raw("bye"),
         format_text(TXT_QUIT_UNTERMINATED_LOG, "alice"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer t;
        ProtocolClient alice(2), mallory(3);
        t.log_in(alice, "alice");
        alice.receive_all();
        ASSERT_TRUE(t.admit(mallory));
        // A name is the sender's to choose before login, and its id field is ignored.
        t.send(mallory, wire::USER_INFO, "alice", FieldWriter().text("Emu32").u8(1));
        ASSERT_EQ(types_of(mallory.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
        t.send(mallory, wire::USER_QUIT, "alice", c.payload);
        EXPECT_EQ(t.user_of(mallory), nullptr);
        EXPECT_TRUE(alice.receive_all().empty());
        EXPECT_TRUE(mallory.receive_all().empty());
        EXPECT_TRUE(t.log.contains(c.log_line));
        EXPECT_EQ(t.server.ip_records.size(), c.offence ? 1u : 0u);
        EXPECT_NE(t.user_of(alice), nullptr);
    }
}

} // namespace

namespace {

// Whoever forges HELLOs in another's name can drive the sessions blind if it finds their
// ports: what such a session does ends it, but counts against the address only once the
// session has logged in.
TEST(HostileClient, MisbehaviourBeforeLoginCannotGetAnAddressBanned) {
    TestServer t; // three offences in two minutes ban an address
    const Bytes unterminated = FieldWriter().u16(0).raw("bye");
    for (int i = 0; i <= Settings{}.autoban_server_offense_limit; ++i) {
        ProtocolClient forged(2);
        ASSERT_TRUE(t.admit(forged)) << i;
        t.send(forged, wire::USER_QUIT, {}, unterminated);
        EXPECT_EQ(t.user_of(forged), nullptr);
    }
    EXPECT_TRUE(t.server.ip_records.empty());

    ProtocolClient owner(2);
    ASSERT_FALSE(t.log_in(owner, "ann").empty());
    t.send(owner, wire::USER_QUIT, {}, unterminated);
    ASSERT_EQ(t.server.ip_records.size(), 1u);
    EXPECT_EQ(t.server.ip_records[0].offences, 1u);
}

} // namespace

namespace {

TEST(HostileClient, UserIdsWrapAtSixteenBitsAndSkipIdsInUse) {
    TestServer t;
    ProtocolClient alice(2), bob(3), carol(4), dave(5);
    t.log_in(alice, "alice");
    t.log_in(bob, "bob");
    t.create_game(alice, "Room");
    // As after 65,535 admissions.
    t.server.next_user_id = 0xFFFF;
    t.log_in(carol, "carol");
    t.log_in(dave, "dave");
    ASSERT_NE(t.user_of(dave), nullptr);
    EXPECT_EQ(t.user_of(carol)->id, 0xFFFFu);
    EXPECT_EQ(t.user_of(dave)->id, 2u) << "0 and 1 are alice's and bob's";

    // The id on the wire reaches dave, and only dave.
    t.join_game(dave, 0);
    Game& game = *t.server.games[0];
    ASSERT_EQ(game.player_count(), 2);
    t.send(alice, wire::KICK_USER, {}, FieldWriter().u16(2));
    EXPECT_EQ(game.player_count(), 1);
    EXPECT_EQ(game.owner(), t.user_of(alice));
    EXPECT_EQ(t.user_of(dave)->game, nullptr);
}

} // namespace

namespace {

TEST(HostileClient, AnotherPortOfTheSameAddressCannotSpeakForTheUser) {
    TestServer t;
    ProtocolClient alice(2), bob(3);
    t.log_in(alice, "alice");
    t.log_in(bob, "bob");
    alice.receive_all();
    bob.receive_all();

    // Someone else behind alice's NAT, with the serial alice's session waits for.
    ProtocolClient neighbour(2);
    ASSERT_NE(neighbour.address().port, alice.address().port);
    const Bytes forged = wire::encode_frame(wire::PARTYLINE_CHAT, {}, FieldWriter().text("evil"));
    neighbour.set_session_port(alice.session_port());
    neighbour.send_datagram(wire::encode_bundle({{alice.next_serial(), forged}}));
    t.pump();
    EXPECT_TRUE(bob.receive_all().empty());
    EXPECT_EQ(t.user_of(alice)->socket->waiting_count(), 0u);

    // alice's own line with that serial is heard as usual.
    t.partyline_chat(alice, "hi");
    const auto heard = bob.receive_at_least(1);
    ASSERT_EQ(types_of(heard), std::vector<int>{wire::PARTYLINE_CHAT});
    EXPECT_EQ(heard[0].name, "alice");
    EXPECT_EQ(heard[0].fields().text(), "hi");
}

} // namespace

namespace {

// The handshake port's answer to one HELLO from `peer`, without its zero.
std::string hello_from(TestServer& t, RawPeer& peer) {
    peer.send_to(t.port(), std::string_view("HELLO0.83", 10));
    t.pump();
    const auto reply = peer.receive(5000);
    if (!reply || reply->empty()) return "-";
    return std::string(reply->begin(), reply->end() - 1);
}

// A HELLO from `peer` whose session then hears from it on its own port, as only the
// owner of the address can make happen. The answer to the HELLO.
std::string confirmed_hello_from(TestServer& t, RawPeer& peer) {
    const std::string answer = hello_from(t, peer);
    if (!answer.starts_with("HELLOD00D")) return answer;
    const auto port = static_cast<std::uint16_t>(std::stoi(answer.substr(9)));
    peer.send_to(port, wire::encode_bundle({{0, wire::encode_frame(wire::KEEP_ALIVE, "", {})}}));
    t.pump();
    return answer;
}

TEST(HostileClient, LoginsWhoseClientsSpokeAreCappedPerAddressAndInAll) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TestServer t;
    ProtocolClient alice(2);
    t.log_in(alice, "alice");
    RawPeer flooder(3);
    for (int i = 0; i < max_connecting_per_address; ++i)
        ASSERT_TRUE(confirmed_hello_from(t, flooder).starts_with("HELLOD00D")) << i;
    EXPECT_EQ(hello_from(t, flooder), "TOO");
    EXPECT_TRUE(
        t.log.contains(format_text(TXT_HELLO_TOO_MANY_CONNECTING, "127.0.0.3", flooder.port())));
    // Logged-in users do not count: alice's address still gets in.
    RawPeer alice_again(2);
    EXPECT_TRUE(confirmed_hello_from(t, alice_again).starts_with("HELLOD00D"));

    // A few busy addresses fill the cap in all, yet cannot keep a newcomer out: it takes
    // the oldest places of the busiest until it holds about as many as they do.
    std::vector<std::unique_ptr<RawPeer>> crowd;
    const std::size_t cap = 1 + static_cast<std::size_t>(max_connecting);
    while (t.server.users.size() < cap) {
        const auto octet = static_cast<std::uint8_t>(10 + crowd.size());
        crowd.push_back(std::make_unique<RawPeer>(octet));
        for (int i = 0; i < max_connecting_per_address && t.server.users.size() < cap; ++i)
            ASSERT_EQ(confirmed_hello_from(t, *crowd.back()).substr(0, 9), "HELLOD00D");
    }
    RawPeer newcomer(200);
    int got_in = 0;
    std::string answer;
    while ((answer = confirmed_hello_from(t, newcomer)).starts_with("HELLOD00D")) {
        ASSERT_LT(++got_in, max_connecting_per_address);
        ASSERT_EQ(t.server.users.size(), cap);
    }
    EXPECT_EQ(answer, "TOO");
    EXPECT_GT(got_in, max_connecting / 16);
    const int newcomer_holds = t.server.connecting_by_address.at(newcomer.address().ip_key());
    for (const auto& [address, holds] : t.server.connecting_by_address)
        EXPECT_LE(holds, newcomer_holds + 1);
    // The busy addresses cannot take their places back.
    EXPECT_EQ(hello_from(t, flooder), "TOO");
    EXPECT_EQ(hello_from(t, *crowd.front()), "TOO");
    EXPECT_EQ(t.server.users.size(), cap);

    // Once the stalled logins time out, there is room again; alice stayed all along.
    t.advance(10001);
    EXPECT_EQ(t.server.users.size(), 1u);
    EXPECT_NE(t.user_of(alice), nullptr);
    EXPECT_TRUE(hello_from(t, newcomer).starts_with("HELLOD00D"));
}

// HELLOs forged in a victim's name, whose answers nobody reads, fill neither the victim's
// share nor the cap in all: the honest login takes the place of the oldest of them, and
// once it has spoken no HELLO can take its place.
TEST(HostileClient, ForgedHellosGiveWayToAnHonestLogin) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    for (const bool own_address : {true, false}) {
        SCOPED_TRACE(own_address ? "the victim's share" : "the cap in all");
        TestServer t;
        ProtocolClient watcher(2);
        t.log_in(watcher, "eve");
        std::vector<std::unique_ptr<RawPeer>> forgers;
        const int addresses = own_address ? 1 : max_connecting / max_connecting_per_address;
        for (int a = 0; a < addresses; ++a) {
            forgers.push_back(std::make_unique<RawPeer>(static_cast<std::uint8_t>(10 + a)));
            for (int i = 0; i < max_connecting_per_address; ++i)
                ASSERT_TRUE(hello_from(t, *forgers.back()).starts_with("HELLOD00D"));
        }
        const std::size_t full = t.server.users.size();
        const platform::NetAddress oldest = t.server.users[1]->socket->peer;

        ProtocolClient victim(own_address ? 10 : 100);
        t.log.clear();
        ASSERT_TRUE(t.admit(victim));
        EXPECT_TRUE(t.log.contains(
            format_text(TXT_HELLO_DISPLACED, oldest.ip_text().c_str(), int(oldest.port))));
        EXPECT_EQ(t.server.users.size(), full);
        t.send(victim, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
        ASSERT_EQ(types_of(victim.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});

        // The forgers go on; they take each other's places, never the login that spoke.
        for (int i = 0; i < max_connecting_per_address + 5; ++i)
            ASSERT_TRUE(hello_from(t, *forgers.front()).starts_with("HELLOD00D")) << i;
        ASSERT_NE(t.user_of(victim), nullptr);
        std::vector<wire::Message> after;
        for (int reply = 0; reply < 4; ++reply) {
            t.send(victim, wire::PING_REPLY);
            const auto heard = victim.receive_all();
            after.insert(after.end(), heard.begin(), heard.end());
        }
        EXPECT_EQ(types_of(after),
                  (std::vector<int>{wire::PING_PROBE, wire::PING_PROBE, wire::PING_PROBE,
                                    wire::SERVER_STATUS, wire::USER_JOINED}));
        EXPECT_EQ(t.user_of(victim)->status, UserStatus::idle);
    }
}

} // namespace

namespace {

TEST(HostileClient, OutsideTextCannotStartALineInTheLog) {
    TestServer t;
    ProtocolClient alice(2), mallory(3);
    t.log_in(alice, "alice");
    alice.receive_all();
    const std::string name = "m\r\n01/01/2027-00:00:00:000> x";
    t.log_in(mallory, name);
    t.create_game(mallory, "room\nforged");
    t.send(mallory, wire::USER_QUIT, {}, FieldWriter().u16(0).text("bye\r\n"));

    for (const std::string& write : t.log.writes) {
        EXPECT_TRUE(write.ends_with("\r\n")) << write;
        EXPECT_EQ(write.find_first_of("\r\n"), write.size() - 2) << write;
    }
    const std::string escaped = "m\\x0D\\x0A01/01/2027-00:00:00:000> x";
    EXPECT_TRUE(t.log.contains(format_text(TXT_LOGIN_OK, escaped.c_str(), 1, 0)));
    EXPECT_TRUE(
        t.log.contains(format_text(TXT_GAME_CREATED_LOG, escaped.c_str(), 0, "room\\x0Aforged")));
    // What goes on the wire stays as it came.
    const auto heard = alice.receive_with(wire::USER_QUIT, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().type, wire::USER_JOINED);
    EXPECT_EQ(heard.front().name, name);
    const auto quit = std::find_if(heard.begin(), heard.end(), [](const wire::Message& m) {
        return m.type == wire::USER_QUIT;
    });
    ASSERT_NE(quit, heard.end());
    EXPECT_EQ(quit->name, name);
    EXPECT_EQ(quit->payload, FieldWriter().u16(1).text("bye\r\n").bytes());
}

} // namespace

namespace {

TEST(HostileClient, AZeroByteEndsAMessageOfTheDayLine) {
    Settings settings;
    ManualClock clock;
    CaptureLog config_log{clock};
    apply_config(settings, config_log, "MotdLine=abc\0def\n"s);
    TestServer t(settings);
    ProtocolClient alice(2);
    const auto welcome = t.log_in(alice, "alice");
    ASSERT_FALSE(welcome.empty());
    EXPECT_EQ(welcome.back().type, wire::SERVER_MESSAGE);
    EXPECT_EQ(welcome.back().payload, FieldWriter().text("abc").bytes());
}

} // namespace
