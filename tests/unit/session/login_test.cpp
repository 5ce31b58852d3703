/*
 * Runs logins against a test server and checks the messages, the log and the user records they
 * leave. A client is admitted, sends USER_INFO and answers each PING_PROBE with a PING_REPLY; then
 * it gets SERVER_STATUS and USER_JOINED, or a lone LOGIN_REFUSED. The server's clock is moved by
 * hand, so the time added between a probe and its reply is the ping that the login measures. The
 * number given to a ProtocolClient is the last part of its loopback address, which the tests of
 * limits per address rely on. Some tests call frame_delay_for and count_login directly to reach
 * values that a login would hardly produce.
 */
#include "base/format_text.h"
#include "session/admission.h"
#include "session/login.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <functional>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

// Starts from the default settings and lets the caller change only what a test is about, so the
// result can go straight into the TestServer constructor.
Settings with(std::function<void(Settings&)> change) {
    Settings settings;
    change(settings);
    return settings;
}

// Admits the client, sends USER_INFO and answers each probe after `round_trips_ms[i]`.
// Returns what arrived after the last answer.
std::vector<wire::Message> log_in_with_round_trips(TestServer& t, ProtocolClient& client,
                                                   std::string_view name,
                                                   const std::vector<tick_ms>& round_trips_ms,
                                                   std::uint8_t conn_type = 1) {
    EXPECT_TRUE(t.admit(client));
    t.send(client, wire::USER_INFO, name, FieldWriter().text("Emu32").u8(conn_type));
    for (const tick_ms trip : round_trips_ms) {
        // The probe has to be in hand before the clock moves. The trip then falls between this
        // probe and its reply and counts for this round alone.
        const auto probe = client.receive_at_least(1);
        EXPECT_EQ(types_of(probe), std::vector<int>{wire::PING_PROBE});
        t.clock.advance(trip);
        t.send(client, wire::PING_REPLY);
    }
    // A refusal comes alone; a welcome brings the lists and the joined notice.
    auto after = client.receive_at_least(1);
    // A first read may return SERVER_STATUS without the joined notice, so a second read fetches
    // it. After a refusal nothing more is due, and another read would wait in vain.
    if (!after.empty() && after[0].type == wire::SERVER_STATUS && after.size() < 2) {
        const auto rest = client.receive_at_least(1);
        after.insert(after.end(), rest.begin(), rest.end());
    }
    return after;
}

TEST(Login, WholeExchangeInOrderWithListsJoinedAndMessageOfTheDay) {
    TestServer t(with([](auto& s) { s.motd_lines = {"welcome", ""}; }));
    ProtocolClient ann(2);
    const auto reply = t.hello(ann);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(ann.accept_reply(*reply));
    // The reply to the HELLO names a port of the session's own; what follows goes there and not to
    // the port that took the HELLO.
    EXPECT_NE(ann.session_port(), t.port());

    t.send(ann, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(4));
    auto probe = ann.receive_at_least(1);
    ASSERT_EQ(types_of(probe), std::vector<int>{wire::PING_PROBE});
    EXPECT_EQ(probe[0].name, "");
    EXPECT_EQ(probe[0].payload, FieldWriter().u32(0).u32(1).u32(2).u32(3).bytes());
    // Three of the four replies each bring the next probe. The fourth, sent after the loop, ends
    // the measurement, so it has to bring the welcome instead of a probe.
    for (int reply_number = 1; reply_number < 4; ++reply_number) {
        t.clock.advance(25);
        t.send(ann, wire::PING_REPLY);
        EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    }
    t.clock.advance(25);
    t.send(ann, wire::PING_REPLY);
    const auto after = ann.receive_at_least(4);
    ASSERT_EQ(types_of(after), (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED,
                                                 wire::SERVER_MESSAGE, wire::SERVER_MESSAGE}));
    // The new user is still Connecting when the list goes out, so it is not in it.
    EXPECT_EQ(after[0].payload, FieldWriter().u32(0).u32(0).bytes());
    EXPECT_EQ(after[1].name, "ann");
    // The user id is 0, the ping is the mean of four trips of 25 ms, and the connection type is
    // the 4 sent in USER_INFO.
    EXPECT_EQ(after[1].payload, FieldWriter().u16(0).u32(25).u8(4).bytes());
    EXPECT_EQ(after[2].name, TXT_NOTICE_NAME);
    EXPECT_EQ(after[2].payload, FieldWriter().text("welcome").bytes());
    // An empty line of the message of the day is sent as a message of its own, not skipped.
    EXPECT_EQ(after[3].payload, FieldWriter().text("").bytes());
    EXPECT_TRUE(t.log.contains(format_text(TXT_LOGIN_OK, "ann", 0, 25)));
    const User* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->status, UserStatus::idle);
    // Type 4 sends 15 packets a second. 15 * 25 / 1000 is 0 in whole numbers, and the 1 added
    // keeps the delay from being 0.
    EXPECT_EQ(user->frame_delay, 15 * 25 / 1000 + 1);

    // The next user sees the first in its list; the first hears of the next.
    ProtocolClient bob(3);
    const auto bob_after = t.log_in(bob, "bob", 6);
    ASSERT_GE(bob_after.size(), 2u);
    EXPECT_EQ(bob_after[0].type, wire::SERVER_STATUS);
    // One user is listed, ann, with her ping of 25, her id 0 and her type 4. Bob is missing from
    // his own list for the same reason as ann was from hers.
    EXPECT_EQ(bob_after[0].payload,
              FieldWriter().u32(1).u32(0).text("ann").u32(25).u8(1).u16(0).u8(4).bytes());
    const auto ann_hears = ann.receive_at_least(1);
    ASSERT_EQ(types_of(ann_hears), std::vector<int>{wire::USER_JOINED});
    EXPECT_EQ(ann_hears[0].name, "bob");
    // Bob has the next id, 1. His ping is 0 because log_in answers the probes without moving the
    // clock.
    EXPECT_EQ(ann_hears[0].payload, FieldWriter().u16(1).u32(0).u8(6).bytes());
}

TEST(Login, PingIsTheMeanOrTheLargestRoundTrip) {
    struct Case {
        int average;
        int probes;
        std::vector<tick_ms> round_trips_ms;
        std::uint32_t ping_ms;
    };
    // With averaging on, the trips are summed and divided in whole numbers: 101 / 4 is 25. With it
    // off, the largest trip counts but the last is left out, so 500 does not beat 80, and a single
    // probe leaves nothing to measure and gives 0.
    const Case cases[] = {
        {1, 4, {10, 20, 30, 41}, 25}, // 101 ms over four probes sent one after the other
        {1, 1, {40}, 40},
        {0, 4, {30, 80, 50, 500}, 80}, // the fourth reply only ends the measurement
        {0, 1, {500}, 0},
        {0, 2, {70, 900}, 70},
    };
    for (const Case& c : cases) {
        TestServer t(with([&](auto& s) {
            s.connect_average_pings = c.average;
            s.connect_ping_count = c.probes;
        }));
        ProtocolClient client(2);
        const auto after = log_in_with_round_trips(t, client, "ann", c.round_trips_ms);
        ASSERT_EQ(after.size(), 2u) << c.average << "/" << c.probes;
        wire::FieldReader joined = after[1].fields();
        (void)joined.u16();
        EXPECT_EQ(joined.u32(), c.ping_ms) << c.average << "/" << c.probes;
    }
}

TEST(Login, LimitsRefuseWithTheirTextsAndNobodyHearsOfIt) {
    struct Case {
        int max_ping, max_conn_set;
        tick_ms round_trip_ms;
        std::uint8_t conn_type;
        std::string refusal; // empty: accepted
        std::string log_line;
    };
    // A ping equal to max_ping passes, one above it is refused, and 0 sets no limit. For
    // max_conn_set, 3 refuses types 1 and 3 but takes 4, while 1 refuses even 5 and takes 6; a
    // smaller number other than 0 is therefore not the looser limit.
    const Case cases[] = {
        {50, 0, 60, 1, format_text(TXT_PING_LIMIT_REFUSAL, 60, 50),
         format_text(TXT_PING_LIMIT_LOG, "ann", 60, 50)},
        {60, 0, 60, 1, "", ""},
        {0, 0, 1900, 1, "", ""},
        {0, 3, 10, 3, TXT_CONN_TYPE_LIMIT_REFUSAL, format_text(TXT_CONN_TYPE_LIMIT_LOG, "ann")},
        {0, 3, 10, 1, TXT_CONN_TYPE_LIMIT_REFUSAL, format_text(TXT_CONN_TYPE_LIMIT_LOG, "ann")},
        {0, 3, 10, 4, "", ""},
        {0, 1, 10, 5, TXT_CONN_TYPE_LIMIT_REFUSAL, format_text(TXT_CONN_TYPE_LIMIT_LOG, "ann")},
        {0, 1, 10, 6, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.max_ping << " " << c.max_conn_set << " type " << int(c.conn_type));
        TestServer t(with([&](auto& s) {
            s.max_ping = c.max_ping;
            s.max_conn_set = c.max_conn_set;
        }));
        ProtocolClient watcher(3);
        // The watcher logs in under the same limits, so it uses type 6, which passes both settings
        // of max_conn_set, and a ping of 0.
        t.log_in(watcher, "eve", 6);
        ProtocolClient client(2);
        const auto after = log_in_with_round_trips(
            t, client, "ann", std::vector<tick_ms>(4, c.round_trip_ms), c.conn_type);
        // Only an accepted login gives the watcher something to wait for. After a refusal the test
        // just collects what has come, which must be nothing.
        const auto watcher_hears =
            c.refusal.empty() ? watcher.receive_at_least(1) : watcher.receive_all();
        if (c.refusal.empty()) {
            EXPECT_EQ(types_of(after), (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
            EXPECT_EQ(types_of(watcher_hears), std::vector<int>{wire::USER_JOINED});
            continue;
        }
        ASSERT_EQ(types_of(after), std::vector<int>{wire::LOGIN_REFUSED});
        EXPECT_EQ(after[0].name, "ann");
        EXPECT_EQ(after[0].payload, FieldWriter().u16(1).text(c.refusal).bytes());
        EXPECT_TRUE(t.log.contains(c.log_line));
        EXPECT_TRUE(watcher_hears.empty());
        // Only the watcher is left: a refused client loses its user record too.
        EXPECT_EQ(t.server.users.size(), 1u);
        EXPECT_TRUE(t.server.ip_records.empty()); // a refusal is no offence
    }
}

// The bytes 0xFF and 0x80 would be negative if read as signed, so the cases go out of range on
// both sides whichever way the byte is read.
TEST(Login, ConnectionTypeOutOfRangeBecomesThree) {
    for (const std::uint8_t sent :
         {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        TestServer t;
        ProtocolClient client(2);
        const auto after = t.log_in(client, "ann", sent);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1].payload, FieldWriter().u16(0).u32(0).u8(3).bytes()) << int(sent);
    }
}

TEST(Login, AnsweringProbesLateByTheManualClockGivesThatPingAndItsFrameDelay) {
    struct Case {
        std::uint8_t conn_type;
        tick_ms ping_ms;
        int frame_delay;
    };
    // The delay is 60 / type * ping / 1000, cut to a whole number, plus 1. For type 3 at 250 ms
    // that is 20 * 250 / 1000 + 1 = 6; for type 1 at 20 ms it is 1.2, cut to 1, plus 1.
    for (const Case& c :
         {Case{1, 0, 1}, Case{1, 20, 2}, Case{1, 50, 4}, Case{4, 100, 2}, Case{3, 250, 6}}) {
        SCOPED_TRACE(testing::Message() << int(c.conn_type) << " " << c.ping_ms);
        TestServer t;
        ProtocolClient ann(2);
        const auto after = t.log_in_with_ping(ann, "ann", c.ping_ms, c.conn_type);
        ASSERT_EQ(types_of(after), (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
        EXPECT_EQ(after[1].payload, FieldWriter()
                                        .u16(0)
                                        .u32(static_cast<std::uint32_t>(c.ping_ms))
                                        .u8(c.conn_type)
                                        .bytes());
        const User* user = t.user_of(ann);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->ping_ms, c.ping_ms);
        EXPECT_EQ(user->frame_delay, c.frame_delay);
    }
}

TEST(Login, FrameDelayCountsPacketsInThePing) {
    EXPECT_EQ(frame_delay_for(4, 100), 2);
    EXPECT_EQ(frame_delay_for(1, 50), 4);
    EXPECT_EQ(frame_delay_for(6, 0), 1);
    // 60 * 1092249 / 1000 is 65534, and the 1 added gives 65535 without any cap. One millisecond
    // more would give 65536, which no longer fits in 16 bits, so the cap takes over.
    EXPECT_EQ(frame_delay_for(1, 1092249), 65535);
    EXPECT_EQ(frame_delay_for(1, 1092250), 65535);     // the most the start can carry
    EXPECT_EQ(frame_delay_for(1, 0xFFFFFFFFu), 65535); // no wrap in the product either
}

TEST(Login, AStretchedLoginIsToldTheFrameDelayTheServerUses) {
    TestServer t; // MaxPing 0: no ping is refused
    ProtocolClient ann(2);
    // By the formula this ping gives 66001, above the cap. The server must use the capped value
    // itself, or its frame count and the one the client is told would differ.
    t.log_in_with_ping(ann, "ann", 1'100'000);
    ASSERT_NE(t.user_of(ann), nullptr);
    EXPECT_EQ(t.user_of(ann)->ping_ms, 1'100'000u);
    t.create_game(ann, "Room");
    ann.receive_all();
    t.game_chat(ann, "/12345");
    const auto heard = ann.receive_with(wire::START_GAME, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].payload, FieldWriter().u16(65535).u8(1).u8(1).bytes());
    EXPECT_EQ(t.user_of(ann)->frame_delay, 65535);
    // The first frame expected from the player follows from the delay it was told, so both sides
    // start at the same number.
    EXPECT_EQ(t.user_of(ann)->play.next_frame, 65535);
}

TEST(Login, RepliesAfterLoginDrawNoProbeAndASecondUserInfoKeepsTheUserIn) {
    TestServer t;
    ProtocolClient ann(2);
    t.log_in(ann, "ann");
    // Clears the welcome out of the way, so that the checks for silence below see only answers to
    // what is sent from here on.
    ann.receive_all();
    // A late reply after the login ends there: answering it with a probe would start a
    // probe and reply exchange that lasts as long as the session.
    t.send(ann, wire::PING_REPLY);
    EXPECT_TRUE(ann.receive_all().empty());
    t.send(ann, wire::USER_INFO, "anna", FieldWriter().text("Other").u8(2));
    // A USER_INFO from a user already in draws one probe. The reply to it brings neither a further
    // probe nor a second joined notice, yet the new name, emulator and type are taken over.
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    t.send(ann, wire::PING_REPLY);
    EXPECT_TRUE(ann.receive_all().empty());
    const User* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->status, UserStatus::idle);
    EXPECT_EQ(user->name, "anna");
    EXPECT_EQ(user->emulator, "Other");
    EXPECT_EQ(user->conn_type, 2);
}

} // namespace

namespace {

// A login in flight holds a socket and a place in the caps of logins in flight, so what its
// client sends besides the steps of the login must not keep it alive.
TEST(LoginStall, ALoginThatGoesNoFurtherEndsAStallAfterItsLastStepWhateverItsClientSends) {
    using Chatter = std::function<void(TestServer&, ProtocolClient&)>;
    struct Case {
        const char* what;
        Chatter chatter;
    };
    // None of these may count as a step of the login. If one did, it would move the deadline and
    // the client would still be there at the end of the loop.
    const Case cases[] = {
        {"keep-alives", [](TestServer& t, ProtocolClient& c) { t.send(c, wire::KEEP_ALIVE); }},
        {"an unknown type", [](TestServer& t, ProtocolClient& c) { t.send(c, 0x7F); }},
        {"a malformed frame",
         [](TestServer& t, ProtocolClient& c) {
             // send_frame only puts the frame on the wire, so the server has to be pumped here to
             // read it.
             c.send_frame(Bytes{0x03});
             t.pump();
         }},
        {"USER_INFO again",
         [](TestServer& t, ProtocolClient& c) {
             t.send(c, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
         }},
        {"a reply for each resent probe",
         [](TestServer& t, ProtocolClient& c) {
             // The user can be used without a null check because the loop asserts that it exists
             // just before it calls the chatter.
             if (t.user_of(c)->probe.ping_replies < 0) t.send(c, wire::PING_REPLY);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer t;
        ProtocolClient client(2);
        ASSERT_TRUE(t.admit(client));
        // Puts time between the admission and USER_INFO. A stall counted from the admission would
        // drop the client 3 seconds early and fail the assertion in the loop.
        t.advance(3000);
        // The first USER_INFO is the last step forward.
        t.send(client, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
        const tick_ms last_step = t.clock.uptime_ms();
        // The client must still be in at exactly login_stall_ms and gone 1 ms later. The loop ends
        // right on that limit only if login_stall_ms is a multiple of the 1000 ms step.
        for (tick_ms since = 1000; since <= budget::login_stall_ms; since += 1000) {
            t.clock.set(last_step + since);
            t.pump();
            ASSERT_NE(t.user_of(client), nullptr) << since;
            c.chatter(t, client);
        }
        t.advance(1);
        EXPECT_EQ(t.user_of(client), nullptr);
        EXPECT_TRUE(t.log.contains(TXT_CONNECT_TIMEOUT));
    }
}

// Each reply that answers one more probe is a step: a link slow enough to need resends, whose
// login takes longer than one stall in all, still gets in.
TEST(LoginStall, ALoginOnASlowLinkThatKeepsMovingGetsIn) {
    TestServer t;
    ProtocolClient ann(2);
    ASSERT_TRUE(t.admit(ann));
    t.send(ann, wire::USER_INFO, "ann", FieldWriter().text("Emu32").u8(1));
    const tick_ms start = t.clock.uptime_ms();
    constexpr tick_ms round_trip_ms = 4000;
    std::vector<tick_ms> replies_due; // one for each probe heard, round_trip_ms after it
    bool joined = false;
    // Six stalls are an upper bound that ends the test if the login never completes; normally the
    // joined notice ends the loop.
    for (tick_ms since = 0; since <= 6 * budget::login_stall_ms && !joined; since += 250) {
        t.clock.set(start + since);
        t.pump();
        // The comparison is for equality, so the round trip must be a multiple of the 250 ms step:
        // a probe heard at 250 is answered at 4250. A step that does not divide 4000 would pass
        // over the replies.
        for (const tick_ms due : replies_due)
            if (due == since) t.send(ann, wire::PING_REPLY);
        for (const wire::Message& heard : ann.receive_all(5)) {
            // A resent probe gets its own reply as well, as on a real link, so the server also
            // hears replies beyond those it needs.
            if (heard.type == wire::PING_PROBE) replies_due.push_back(since + round_trip_ms);
            joined = joined || heard.type == wire::USER_JOINED;
        }
        ASSERT_NE(t.user_of(ann), nullptr) << since;
    }
    EXPECT_TRUE(joined);
    // Without this the test could pass with a login that finished within one stall and would show
    // nothing about the deadline moving.
    EXPECT_GT(t.clock.uptime_ms() - start, budget::login_stall_ms);
    EXPECT_GT(t.user_of(ann)->ping_ms, 0u);
}

} // namespace

namespace {

// One address gets a window of completed logins as wide as the server, so a crowd behind
// one router comes in at once; a client logging in and out in a loop is refused past it,
// before anyone hears of it, and without an offence against the crowd's address.
TEST(LoginRate, OneAddressLogsInABurstPerWindowAndIsRefusedPastIt) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TestServer t;
    ProtocolClient watcher(3);
    t.log_in(watcher, "eve");
    const int window = t.server.settings.max_users;
    // The per-address budget is the smaller number here, so a loop that gets through shows that
    // the window is as wide as max_users and not cut at that budget.
    ASSERT_GT(window, budget::logins_per_address);
    for (int i = 0; i < window; ++i) {
        ProtocolClient member(2);
        ASSERT_EQ(types_of(t.log_in(member, "ann")),
                  (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}))
            << i;
        t.send(member, wire::USER_QUIT, {}, FieldWriter().u16(0).text("bye"));
    }
    // Drops the joined and quit notices of the members, so that the later check for silence speaks
    // of the refused login only.
    watcher.receive_all();

    ProtocolClient one_more(2);
    const auto refused = t.log_in(one_more, "ann");
    ASSERT_EQ(types_of(refused), std::vector<int>{wire::LOGIN_REFUSED});
    wire::FieldReader refusal = refused[0].fields();
    (void)refusal.u16();
    EXPECT_EQ(refusal.text(), TXT_LOGIN_RATE_REFUSAL);
    EXPECT_TRUE(t.log.contains(format_text(TXT_LOGIN_RATE_LOG, "ann", "127.0.0.2")));
    EXPECT_TRUE(watcher.receive_all().empty());
    EXPECT_EQ(t.user_of(one_more), nullptr);
    EXPECT_TRUE(t.server.ip_records.empty()) << "no offence";

    // Other addresses are not held back, and the address gets in again once its window is over.
    ProtocolClient other(4);
    EXPECT_EQ(types_of(t.log_in(other, "bob")),
              (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
    t.advance(static_cast<tick_ms>(budget::login_window_s) * 1000 + 1);
    ProtocolClient later(2);
    EXPECT_EQ(types_of(t.log_in(later, "ann")),
              (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
}

// A LAN party of 40 reconnecting at once after a restart, all staying: every one gets in,
// and nothing is held against its address, whatever the ban settings.
TEST(LoginRate, ACrowdBehindOneAddressGetsInWholeWithoutAnOffence) {
    Settings settings;
    // With both limits at 1 there is no slack: a single offence counted against the shared address
    // would already reach them.
    settings.autoban_server_offense_limit = 1;
    settings.autoban_server_temp_limit = 1;
    TestServer t(settings);
    // Keeps the clients alive to the end of the test, so all 40 are logged in together, unlike the
    // members above who leave one by one. The pointers let the vector grow without moving a
    // client.
    std::vector<std::unique_ptr<ProtocolClient>> party;
    for (int i = 0; i < 40; ++i) {
        auto& player = party.emplace_back(std::make_unique<ProtocolClient>(2));
        ASSERT_EQ(types_of(t.log_in(*player, "p" + std::to_string(i))).back(), wire::USER_JOINED)
            << i;
    }
    EXPECT_EQ(t.server.counters.refusals[RefusalKind::login_rate], 0u);
    EXPECT_TRUE(t.server.ip_records.empty());
}

// This cap counts the users present and not the logins made, so a quit frees a place at once, with
// no window to wait for.
TEST(LoginRate, MaxUsersPerAddressCapsTheUsersOfOneAddressWhenSet) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Settings settings;
    settings.max_users_per_address = 2;
    TestServer t(settings);
    ProtocolClient first(2), second(2), third(2), elsewhere(3);
    ASSERT_EQ(types_of(t.log_in(first, "a")).back(), wire::USER_JOINED);
    ASSERT_EQ(types_of(t.log_in(second, "b")).back(), wire::USER_JOINED);
    const auto refused = t.log_in(third, "c");
    ASSERT_EQ(types_of(refused), std::vector<int>{wire::LOGIN_REFUSED});
    wire::FieldReader refusal = refused[0].fields();
    (void)refusal.u16();
    EXPECT_EQ(refusal.text(), TXT_ADDRESS_FULL_REFUSAL);
    EXPECT_TRUE(t.log.contains(format_text(TXT_ADDRESS_FULL_LOG, "c", "127.0.0.2", 2)));
    EXPECT_TRUE(t.server.ip_records.empty()) << "no offence";
    EXPECT_EQ(types_of(t.log_in(elsewhere, "d")).back(), wire::USER_JOINED);

    // A place that frees is taken again.
    t.send(first, wire::USER_QUIT, {}, FieldWriter().u16(0).text("bye"));
    // The server has to handle the quit before the next login, or the address would still hold two
    // users.
    t.pump();
    ProtocolClient again(2);
    EXPECT_EQ(types_of(t.log_in(again, "e")).back(), wire::USER_JOINED);
}

TEST(LoginRate, TheWindowsOfAddressesAreForgottenOnceOverAndBoundedInNumber) {
    TestServer t;
    const tick_ms now = t.clock.uptime_ms();
    // A hundred addresses more than the table may hold, so the oldest windows have to give way
    // while each new address still starts at 1.
    const auto addresses = static_cast<std::uint32_t>(budget::login_window_addresses + 100);
    for (std::uint32_t address = 1; address <= addresses; ++address)
        ASSERT_EQ(count_login(t.server, address, now), 1) << address;
    EXPECT_EQ(t.server.login_windows.size(), budget::login_window_addresses);
    EXPECT_EQ(count_login(t.server, addresses, now + 1), 2) << "the newest are remembered";

    // The last login was counted at now + 1, so the 2 ms put this time past the window whether it
    // runs from the first login or from the last.
    const tick_ms later = now + static_cast<tick_ms>(budget::login_window_s) * 1000 + 2;
    EXPECT_EQ(count_login(t.server, addresses, later), 1) << "a new window";
    EXPECT_EQ(count_login(t.server, addresses + 1, later), 1);
    // The two addresses just counted are all that remains; the other windows were over and went
    // without a login of their own.
    EXPECT_EQ(t.server.login_windows.size(), 2u);
}

} // namespace
