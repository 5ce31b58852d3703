/*
 * Checks how a session server admits, times out, drops and forgets its users, driving it with test
 * clients and a clock that moves only when told to. A server test builds its own TestServer,
 * admits or logs in clients, sends messages or raw datagrams, and lets the server run by pumping
 * it or advancing the clock. It then looks at what the clients received, what was logged and what
 * the server still holds. Where a test compares exact output, earlier messages and log lines are
 * cleared first. The user list tests at the end need no server.
 */
#include "base/format_text.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

// What the server holds when free heap goes back to the system: users, games, closed games.
struct Held {
    std::size_t users, games, closed_games;
    // Needed by EXPECT_EQ below, which compares whole vectors of these records.
    bool operator==(const Held&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the counts when a
// comparison fails, so it has to stay in the namespace of Held.
void PrintTo(const Held& held, std::ostream* out) {
    *out << "{users " << held.users << ", games " << held.games << ", closed games "
         << held.closed_games << "}";
}
// The hook takes no arguments, so it reaches the session through this global. It must be set
// before the server can call the hook, which dereferences it unchecked.
const SessionContext* watched_session = nullptr;
std::vector<Held> heap_returns;

// Stands in for the real release of memory and copies the counts at the moment of the call.
// Looking at the lists after the pump could not show whether a game was still alive when the
// memory was given back.
void note_heap_return() {
    heap_returns.push_back({watched_session->users.size(), watched_session->games.size(),
                            watched_session->closed_games.size()});
}

// A crowd's heap is given back only once nothing of it is left: the last session's game
// is destroyed after the session, and giving back before that kept the game's share.
TEST(SessionMemory, FreeHeapGoesBackOnceTheLastSessionAndItsGameAreGone) {
    TestServer t;
    watched_session = &t.server;
    // The record is a global and outlives a test run, so a repeated run in the same process would
    // otherwise start with old entries.
    heap_returns.clear();
    t.server.return_free_memory = note_heap_return;
    ProtocolClient ann(2), bob(3);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    t.create_game(ann, "Room");
    t.join_game(bob, t.server.games.front()->id);
    ann.send_quit("bye");
    t.pump();
    EXPECT_TRUE(heap_returns.empty()) << "bob is still there";
    bob.send_quit("bye");
    t.pump();
    // One entry of three zeros proves both things at once: a single call, and no user, game or
    // closed game left when it came.
    EXPECT_EQ(heap_returns, (std::vector<Held>{{0, 0, 0}}));
    t.advance(5000);
    EXPECT_EQ(heap_returns.size(), 1u) << "once a departure, not once a pass";

    // A second crowd, this time one user without a game, must trigger the hook again, so the
    // record grows from one entry to two.
    ProtocolClient cid(4);
    t.log_in(cid, "cid");
    cid.send_quit("bye");
    t.pump();
    EXPECT_EQ(heap_returns, (std::vector<Held>{{0, 0, 0}, {0, 0, 0}}));
}

// The start tick 0xFFFFF000 lies 4096 ms before the wrap, so the early probes fall before it and
// the later ones and the drop after it. Elapsed time therefore has to come from unsigned
// subtraction, not from comparing ticks.
TEST(SessionTimeouts, SilentConnectingClientIsProbedEveryTwoSecondsAndDroppedAfterTen) {
    // The ten seconds straddle the wrap of the 32-bit tick.
    TestServer t({}, 0xFFFFF000u);
    ProtocolClient client(2);
    ASSERT_TRUE(t.admit(client));
    struct Checkpoint {
        tick_ms since_admission_ms;
        int probes_so_far;
        bool alive;
    };
    // Rows sit on both sides of a limit: nothing happens at exactly 2000 ms, the first probe comes
    // at 2001, and the next ones at 4001, 6001 and 8001. At 10001 the session is dropped instead
    // of probed a fifth time, so the count stays at 4.
    const Checkpoint checkpoints[] = {
        {2000, 0, true}, {2001, 1, true}, {4000, 1, true},  {4001, 2, true},   {6001, 3, true},
        {8000, 3, true}, {8001, 4, true}, {10000, 4, true}, {10001, 4, false},
    };
    const tick_ms admitted_at = t.clock.uptime_ms();
    int probes = 0;
    for (const Checkpoint& c : checkpoints) {
        // Offsets count from admission, not from the previous row, and the sum may wrap past zero.
        t.clock.set(admitted_at + c.since_admission_ms);
        t.pump();
        // Passes only the probes still outstanding: at 4001 ms that is 2 - 1 = 1, and 0 where no
        // new one is due.
        probes += count_probes(client, c.probes_so_far - probes);
        EXPECT_EQ(probes, c.probes_so_far) << c.since_admission_ms;
        EXPECT_EQ(t.server.users.size(), c.alive ? 1u : 0u) << c.since_admission_ms;
    }
    EXPECT_TRUE(t.log.contains(TXT_CONNECT_TIMEOUT));
}

// The user info at 5000 ms restarts the ten seconds, which then end at 15000. The keep-alive at
// 14000 must not move that: the user is still there at 15000 and gone at 15001. Had it counted,
// the session would have lasted until 24000.
TEST(SessionTimeouts, OnlyAStepOfTheLoginRestartsTheConnectingTimer) {
    TestServer t;
    ProtocolClient client(2);
    ASSERT_TRUE(t.admit(client));
    t.advance(5000);
    t.send(client, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
    t.advance(9000);
    t.send(client, wire::KEEP_ALIVE);
    t.advance(1000);
    EXPECT_EQ(t.server.users.size(), 1u);
    t.advance(1);
    EXPECT_EQ(t.server.users.size(), 0u);
}

// The clock starts 65536 ms before the wrap, so the keep-alive at 100000 ms falls after it while
// the logins lie before it. By 120001 ms bob has been silent too long, but ann's limit has moved
// to 220000.
TEST(SessionTimeouts, IdleUserNeedsKeepAliveEveryTwoMinutes) {
    TestServer t({}, 0xFFFF0000u);
    ProtocolClient ann(2), bob(3);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    ann.receive_all();

    t.advance(100000);
    t.send(ann, wire::KEEP_ALIVE);
    // Other messages do not count as a sign of life.
    t.advance(20000);
    t.send(ann, wire::PING_REPLY);
    t.send(ann, 0x07, {}, FieldWriter().text("hello"));
    t.advance(1);
    EXPECT_NE(t.user_of(ann), nullptr);
    EXPECT_EQ(t.user_of(bob), nullptr) << "bob sent nothing for over 120 s";
    const auto ann_hears = ann.receive_with(wire::USER_QUIT, 1);
    ASSERT_FALSE(ann_hears.empty());
    EXPECT_EQ(ann_hears.back().type, wire::USER_QUIT);
    EXPECT_EQ(ann_hears.back().name, "bob");
    // The number is 1 for bob, the second to log in; the text is the server's own, since bob sent
    // no quit.
    EXPECT_EQ(ann_hears.back().payload, FieldWriter().u16(1).text(TXT_IDLE_TIMEOUT_QUIT).bytes());
    EXPECT_TRUE(t.log.contains(format_text(TXT_IDLE_TIMEOUT_LOG, "bob")));

    // 20001 ms have passed since the keep-alive, so this step brings it to 120000 exactly, which
    // is still allowed; one more millisecond is not.
    t.advance(120000 - 20001); // exactly 120 s after the keep-alive
    EXPECT_NE(t.user_of(ann), nullptr);
    t.advance(1);
    EXPECT_EQ(t.user_of(ann), nullptr);
}

TEST(SessionQuit, EveryQuitShapeEndsTheSessionAndOnlyUnterminatedOnesAreOffences) {
    struct Case {
        const char* what;
        Bytes payload;
        std::string relayed_text;
        std::vector<std::string> log_lines;
        bool offence;
    };
    const std::string long_text(200, 'q');
    // A text that ends in a zero is relayed up to that zero, and bytes after it only add a log
    // line. A long text is cut, here from 200 characters to 127. Without a zero nothing the client
    // wrote is relayed: a fixed text replaces it and the address gets an offence.
    const Case cases[] = {
        {"plain",
         FieldWriter().u16(0).text("bye"),
         "bye",
         {format_text(TXT_QUIT_LOG, "ann")},
         false},
        {"empty text",
         FieldWriter().u16(0).text(""),
         "",
         {format_text(TXT_QUIT_LOG, "ann")},
         false},
        {"early terminated",
         FieldWriter().u16(0).text("bye").raw("junk"),
         "bye",
         {format_text(TXT_QUIT_TRUNCATED_LOG, "ann"), format_text(TXT_QUIT_LOG, "ann")},
         false},
        {"long",
         FieldWriter().u16(0).text(long_text),
         long_text.substr(0, 127),
         {format_text(TXT_QUIT_LOG, "ann")},
         false},
        {"unterminated",
         FieldWriter().u16(0).raw("bye"),
         TXT_QUIT_UNTERMINATED,
         {format_text(TXT_QUIT_UNTERMINATED_LOG, "ann")},
         true},
        {"nothing after the id",
         FieldWriter().u16(0),
         TXT_QUIT_UNTERMINATED,
         {format_text(TXT_QUIT_UNTERMINATED_LOG, "ann")},
         true},
        {"not even the id",
         {},
         TXT_QUIT_UNTERMINATED,
         {format_text(TXT_QUIT_UNTERMINATED_LOG, "ann")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer t;
        // Bob logs in first, which makes ann the second user and gives her the id 1 expected in
        // the relayed message.
        ProtocolClient bob(3), ann(2);
        t.log_in(bob, "bob");
        t.log_in(ann, "ann");
        bob.receive_all();
        t.log.clear();

        // The name "ignored" and the id 0 in the payload are both wrong on purpose: the relayed
        // quit must carry the name and id the server holds for the session.
        t.send(ann, wire::USER_QUIT, "ignored", c.payload);
        // The one who quits is sent the message too, not just those who stay.
        for (ProtocolClient* client : {&bob, &ann}) {
            const auto heard = client->receive_at_least(1);
            ASSERT_EQ(types_of(heard), std::vector<int>{wire::USER_QUIT});
            EXPECT_EQ(heard[0].name, "ann");
            EXPECT_EQ(heard[0].payload, FieldWriter().u16(1).text(c.relayed_text).bytes());
        }
        EXPECT_EQ(t.log.messages(), c.log_lines);
        EXPECT_EQ(t.user_of(ann), nullptr);
        EXPECT_NE(t.user_of(bob), nullptr);
        // Stops the test on a wrong count, because the lines below index the first record.
        ASSERT_EQ(t.server.ip_records.size(), c.offence ? 1u : 0u);
        if (c.offence) {
            EXPECT_EQ(t.server.ip_records[0].ip, ann.address().ip_key());
            EXPECT_EQ(t.server.ip_records[0].offences, 1u);
        }
    }
}

TEST(SessionSender, ForeignAddressGivesNothingAndAnotherPortOfThePeerIsFollowed) {
    TestServer t;
    ProtocolClient ann(2);
    ASSERT_TRUE(t.admit(ann));

    // A stranger's bundle with the serial the session waits for is neither used nor kept.
    ProtocolClient stranger(3);
    stranger.set_session_port(ann.session_port());
    t.send(stranger, wire::USER_INFO, "evil", FieldWriter().text("X").u8(1));
    EXPECT_TRUE(stranger.receive_all().empty());
    User* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);
    // Still empty, so the stranger's user info was not applied. Had it been kept, it would have
    // taken the place of the real one with the same serial.
    EXPECT_EQ(user->name, "");

    // The same address from another port: accepted, and the peer moves there.
    ProtocolClient ann_data(2);
    ann_data.set_session_port(ann.session_port());
    t.send(ann_data, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
    EXPECT_EQ(types_of(ann_data.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    EXPECT_EQ(user->name, "ann");
    // Replies follow the port the last accepted message came from, which is why the old client
    // hears nothing at the end.
    EXPECT_EQ(user->socket->peer.port, ann_data.address().port);
    EXPECT_TRUE(user->peer_latched);

    t.send(ann_data, wire::PING_REPLY);
    EXPECT_EQ(types_of(ann_data.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    EXPECT_TRUE(ann.receive_all().empty());
}

// The peer's port is fixed only by a datagram that carries the message due. If any datagram from
// the right address could do it, the neighbour would capture the session and ann's own login would
// go unheard.
TEST(SessionSender, StraysFromThePeersAddressDoNotTakeAFreshSessionsPort) {
    TestServer t;
    ProtocolClient ann(2);
    ASSERT_TRUE(t.admit(ann));
    User* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);

    // Something else behind ann's address reaches her session port before she does: junk,
    // and a bundle without the message due.
    ProtocolClient neighbour(2);
    neighbour.set_session_port(ann.session_port());
    neighbour.send_datagram(Bytes{0x55, 0x55, 0x55});
    // Serial 3 is ahead of the first message the session waits for, so this well-formed bundle
    // leaves the port open.
    neighbour.send_datagram(
        wire::encode_bundle({{3, wire::encode_frame(wire::KEEP_ALIVE, "", {})}}));
    t.pump();
    EXPECT_FALSE(user->peer_latched);

    t.send(ann, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    EXPECT_EQ(user->socket->peer.port, ann.address().port);
    EXPECT_TRUE(neighbour.receive_all().empty());
}

TEST(SessionBadInput, MalformedAndUnknownMessagesAreDroppedAndTheSessionGoesOn) {
    TestServer t;
    ProtocolClient ann(2);
    ASSERT_TRUE(t.admit(ann));
    const Bytes frames[] = {
        Bytes{0x03},                                           // type byte only
        Bytes(40, 0x41),                                       // a name without its zero
        wire::encode_frame(0x00, "", {}),                      // type 0
        wire::encode_frame(0x83, "", FieldWriter().text("x")), // negative as a signed byte
        wire::encode_frame(0x7F, "", {}),                      // unknown
        wire::encode_frame(wire::SERVER_STATUS, "", FieldWriter().u32(9)), // the server's own
        wire::encode_frame(wire::LOGIN_REFUSED, "", {}),
    };
    // Pumped one at a time, so each bad frame is handled by itself. They still use up serials,
    // otherwise the valid login further down would never become due.
    for (const Bytes& frame : frames) {
        ann.send_frame(frame);
        t.pump();
    }
    // Truncated bundles: a lone count byte, and entries claiming more than the datagram holds.
    ann.send_datagram({0x05});
    // Says two entries; the first has serial 7 and a size of 255 with a single byte left. The
    // seven frames above took serials 0 to 6, so 7 is the one due next, and accepting this entry
    // would make the real login look like a repeat.
    ann.send_datagram({0x02, 0x07, 0x00, 0xFF, 0x00, 0x03});
    ann.send_datagram({0x01, 0x07, 0x00});
    t.pump();
    EXPECT_TRUE(ann.receive_all().empty());
    EXPECT_EQ(t.log.messages().back(), TXT_MALFORMED_FRAME);

    t.send(ann, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    // Unlike an unterminated quit, none of this input is held against the address.
    EXPECT_TRUE(t.server.ip_records.empty());
}

TEST(SessionBadInput, SessionWhoseSocketFailedEndsSilentlyOnItsFirstService) {
    TestServer t;
    ProtocolClient ann(2), bob(3);
    t.log_in(ann, "ann");
    ASSERT_TRUE(t.admit(bob));
    t.user_of(bob)->socket_failed = true;
    t.log.clear();
    // A failure comes from the session's creation; here it is set afterwards, so the next
    // service is the one that the first probe's time brings.
    t.advance(2001);
    EXPECT_EQ(t.user_of(bob), nullptr);
    EXPECT_NE(t.user_of(ann), nullptr);
    // Ann, though logged in, gets no quit message for bob, who was admitted but never logged in.
    EXPECT_TRUE(ann.receive_all().empty());
    EXPECT_TRUE(t.log.messages().empty());
}

} // namespace

namespace {

// The three ids share the low 16 bits 0x0001. A 16-bit 1 widens to 0x00000001 and must match the
// second user; comparing low halves would wrongly return the first, 0x10001.
TEST(UserList, WireIdsAreComparedZeroExtendedAndOnlyLoggedInUsersCount) {
    ManualClock clock;
    CaptureLog log{clock};
    SocketRegistry registry;
    UserList users;
    for (const std::uint32_t id : {0x10001u, 1u, 0x20001u})
        users.push_back(std::make_unique<User>(registry, log, id, 0));
    users[2]->status = UserStatus::playing;
    EXPECT_EQ(find_user_by_id(users, std::uint16_t{1}), users[1].get());
    EXPECT_EQ(find_user_by_id(users, 0x20001u), users[2].get());
    EXPECT_EQ(find_user_by_id(users, 2u), nullptr);
    // Only the user set to playing counts; the other two keep the status they were created with.
    EXPECT_EQ(count_logged_in(users), 1);
    EXPECT_FALSE(users[0]->socket_failed);
    EXPECT_NE(users[0]->socket->local_port(), users[1]->socket->local_port());
}

TEST(UserList, NamesOfConnectionTypesAndStatuses) {
    // 0 and 7 lie just outside the named range 1 to 6 and must give an empty name.
    const std::pair<int, std::string> types[] = {{0, ""},     {1, "LAN"},     {2, "Excellent"},
                                                 {3, "Good"}, {4, "Average"}, {5, "Low"},
                                                 {6, "Bad"},  {7, ""}};
    for (const auto& [type, name] : types) EXPECT_EQ(conn_type_name(type), name) << type;
    EXPECT_STREQ(user_status_word(UserStatus::connecting), "Connecting");
    EXPECT_STREQ(user_status_word(UserStatus::idle), "Idle");
    EXPECT_STREQ(user_status_word(UserStatus::playing), "Playing");
}

} // namespace
