#include "base/format_text.h"
#include "session/login.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <functional>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FIELD_WRITER;

ZEMBROLA_SETTINGS with(std::function<void(ZEMBROLA_SETTINGS&)> change) {
    ZEMBROLA_SETTINGS settings;
    change(settings);
    return settings;
}

// Admits the client, sends USER_INFO and answers each probe after `round_trips_ms[i]`.
// Returns what arrived after the last answer.
std::vector<wire::MESSAGE> log_in_with_round_trips(TEST_SERVER& t, PROTOCOL_CLIENT& client,
                                                   std::string_view name,
                                                   const std::vector<tick_ms>& round_trips_ms,
                                                   std::uint8_t conn_type = 1) {
    EXPECT_TRUE(t.admit(client));
    t.send(client, wire::USER_INFO, name, FIELD_WRITER().text("Emu32").u8(conn_type));
    for (const tick_ms trip : round_trips_ms) {
        const auto probe = client.receive_at_least(1);
        EXPECT_EQ(types_of(probe), std::vector<int>{wire::PING_PROBE});
        t.clock.advance(trip);
        t.send(client, wire::PING_REPLY);
    }
    // A refusal comes alone; a welcome brings the lists and the joined notice.
    auto after = client.receive_at_least(1);
    if (!after.empty() && after[0].type == wire::SERVER_STATUS && after.size() < 2) {
        const auto rest = client.receive_at_least(1);
        after.insert(after.end(), rest.begin(), rest.end());
    }
    return after;
}

TEST(Login, WholeExchangeInOrderWithListsJoinedAndMessageOfTheDay) {
    TEST_SERVER t(with([](auto& s) { s.motd_lines = {"welcome", ""}; }));
    PROTOCOL_CLIENT ann(2);
    const auto reply = t.hello(ann);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(ann.accept_reply(*reply));
    EXPECT_NE(ann.session_port(), t.port());

    t.send(ann, wire::USER_INFO, "ann", FIELD_WRITER().text("Emu32").u8(4));
    auto probe = ann.receive_at_least(1);
    ASSERT_EQ(types_of(probe), std::vector<int>{wire::PING_PROBE});
    EXPECT_EQ(probe[0].name, "");
    EXPECT_EQ(probe[0].payload, FIELD_WRITER().u32(0).u32(1).u32(2).u32(3).bytes());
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
    EXPECT_EQ(after[0].payload, FIELD_WRITER().u32(0).u32(0).bytes());
    EXPECT_EQ(after[1].name, "ann");
    EXPECT_EQ(after[1].payload, FIELD_WRITER().u16(0).u32(25).u8(4).bytes());
    EXPECT_EQ(after[2].name, TXT_NOTICE_NAME);
    EXPECT_EQ(after[2].payload, FIELD_WRITER().text("welcome").bytes());
    EXPECT_EQ(after[3].payload, FIELD_WRITER().text("").bytes());
    EXPECT_TRUE(t.log.contains(format_text(TXT_LOGIN_OK, "ann", 0, 25)));
    const ZEMBROLA_USER* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->status, user_status::idle);
    EXPECT_EQ(user->frame_delay, 15 * 25 / 1000 + 1);

    // The next user sees the first in its list; the first hears of the next.
    PROTOCOL_CLIENT bob(3);
    const auto bob_after = t.log_in(bob, "bob", 6);
    ASSERT_GE(bob_after.size(), 2u);
    EXPECT_EQ(bob_after[0].type, wire::SERVER_STATUS);
    EXPECT_EQ(bob_after[0].payload,
              FIELD_WRITER().u32(1).u32(0).text("ann").u32(25).u8(1).u16(0).u8(4).bytes());
    const auto ann_hears = ann.receive_at_least(1);
    ASSERT_EQ(types_of(ann_hears), std::vector<int>{wire::USER_JOINED});
    EXPECT_EQ(ann_hears[0].name, "bob");
    EXPECT_EQ(ann_hears[0].payload, FIELD_WRITER().u16(1).u32(0).u8(6).bytes());
}

TEST(Login, PingIsTheMeanOrTheLargestRoundTrip) {
    struct CASE {
        int average;
        int probes;
        std::vector<tick_ms> round_trips_ms;
        std::uint32_t ping_ms;
    };
    const CASE cases[] = {
        {1, 4, {10, 20, 30, 41}, 25}, // 101 ms over four probes sent one after the other
        {1, 1, {40}, 40},
        {0, 4, {30, 80, 50, 500}, 80}, // the fourth reply only ends the measurement
        {0, 1, {500}, 0},
        {0, 2, {70, 900}, 70},
    };
    for (const CASE& c : cases) {
        TEST_SERVER t(with([&](auto& s) {
            s.connect_average_pings = c.average;
            s.connect_ping_count = c.probes;
        }));
        PROTOCOL_CLIENT client(2);
        const auto after = log_in_with_round_trips(t, client, "ann", c.round_trips_ms);
        ASSERT_EQ(after.size(), 2u) << c.average << "/" << c.probes;
        wire::FIELD_READER joined = after[1].fields();
        (void)joined.u16();
        EXPECT_EQ(joined.u32(), c.ping_ms) << c.average << "/" << c.probes;
    }
}

TEST(Login, LimitsRefuseWithTheirTextsAndNobodyHearsOfIt) {
    struct CASE {
        int max_ping, max_conn_set;
        tick_ms round_trip_ms;
        std::uint8_t conn_type;
        std::string refusal; // empty: accepted
        std::string log_line;
    };
    const CASE cases[] = {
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
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.max_ping << " " << c.max_conn_set << " type " << int(c.conn_type));
        TEST_SERVER t(with([&](auto& s) {
            s.max_ping = c.max_ping;
            s.max_conn_set = c.max_conn_set;
        }));
        PROTOCOL_CLIENT watcher(3);
        t.log_in(watcher, "eve", 6);
        PROTOCOL_CLIENT client(2);
        const auto after = log_in_with_round_trips(
            t, client, "ann", std::vector<tick_ms>(4, c.round_trip_ms), c.conn_type);
        const auto watcher_hears =
            c.refusal.empty() ? watcher.receive_at_least(1) : watcher.receive_all();
        if (c.refusal.empty()) {
            EXPECT_EQ(types_of(after), (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
            EXPECT_EQ(types_of(watcher_hears), std::vector<int>{wire::USER_JOINED});
            continue;
        }
        ASSERT_EQ(types_of(after), std::vector<int>{wire::LOGIN_REFUSED});
        EXPECT_EQ(after[0].name, "ann");
        EXPECT_EQ(after[0].payload, FIELD_WRITER().u16(1).text(c.refusal).bytes());
        EXPECT_TRUE(t.log.contains(c.log_line));
        EXPECT_TRUE(watcher_hears.empty());
        EXPECT_EQ(t.server.users.size(), 1u);
        EXPECT_TRUE(t.server.ip_records.empty()); // a refusal is no offence
    }
}

TEST(Login, ConnectionTypeOutOfRangeBecomesThree) {
    for (const std::uint8_t sent :
         {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        TEST_SERVER t;
        PROTOCOL_CLIENT client(2);
        const auto after = t.log_in(client, "ann", sent);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1].payload, FIELD_WRITER().u16(0).u32(0).u8(3).bytes()) << int(sent);
    }
}

TEST(Login, AnsweringProbesLateByTheManualClockGivesThatPingAndItsFrameDelay) {
    struct CASE {
        std::uint8_t conn_type;
        tick_ms ping_ms;
        int frame_delay;
    };
    for (const CASE& c :
         {CASE{1, 0, 1}, CASE{1, 20, 2}, CASE{1, 50, 4}, CASE{4, 100, 2}, CASE{3, 250, 6}}) {
        SCOPED_TRACE(testing::Message() << int(c.conn_type) << " " << c.ping_ms);
        TEST_SERVER t;
        PROTOCOL_CLIENT ann(2);
        const auto after = t.log_in_with_ping(ann, "ann", c.ping_ms, c.conn_type);
        ASSERT_EQ(types_of(after), (std::vector<int>{wire::SERVER_STATUS, wire::USER_JOINED}));
        EXPECT_EQ(after[1].payload, FIELD_WRITER()
                                        .u16(0)
                                        .u32(static_cast<std::uint32_t>(c.ping_ms))
                                        .u8(c.conn_type)
                                        .bytes());
        const ZEMBROLA_USER* user = t.user_of(ann);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->ping_ms, c.ping_ms);
        EXPECT_EQ(user->frame_delay, c.frame_delay);
    }
}

TEST(Login, FrameDelayCountsPacketsInThePing) {
    EXPECT_EQ(frame_delay_for(4, 100), 2);
    EXPECT_EQ(frame_delay_for(1, 50), 4);
    EXPECT_EQ(frame_delay_for(6, 0), 1);
    EXPECT_EQ(frame_delay_for(1, 1092249), 65535);
    EXPECT_EQ(frame_delay_for(1, 1092250), 65535);     // the most the start can carry
    EXPECT_EQ(frame_delay_for(1, 0xFFFFFFFFu), 65535); // no wrap in the product either
}

TEST(Login, AStretchedLoginIsToldTheFrameDelayTheServerUses) {
    TEST_SERVER t; // MaxPing 0: no ping is refused
    PROTOCOL_CLIENT ann(2);
    t.log_in_with_ping(ann, "ann", 1'100'000);
    ASSERT_NE(t.user_of(ann), nullptr);
    EXPECT_EQ(t.user_of(ann)->ping_ms, 1'100'000u);
    t.create_game(ann, "Room");
    ann.receive_all();
    t.game_chat(ann, "/12345");
    const auto heard = ann.receive_with(wire::START_GAME, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].payload, FIELD_WRITER().u16(65535).u8(1).u8(1).bytes());
    EXPECT_EQ(t.user_of(ann)->frame_delay, 65535);
    EXPECT_EQ(t.user_of(ann)->play.next_frame, 65535);
}

TEST(Login, RepliesAfterLoginDrawNoProbeAndASecondUserInfoKeepsTheUserIn) {
    TEST_SERVER t;
    PROTOCOL_CLIENT ann(2);
    t.log_in(ann, "ann");
    ann.receive_all();
    // A late reply after the login ends there: answering it with a probe would start a
    // probe and reply exchange that lasts as long as the session.
    t.send(ann, wire::PING_REPLY);
    EXPECT_TRUE(ann.receive_all().empty());
    t.send(ann, wire::USER_INFO, "anna", FIELD_WRITER().text("Other").u8(2));
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::PING_PROBE});
    t.send(ann, wire::PING_REPLY);
    EXPECT_TRUE(ann.receive_all().empty());
    const ZEMBROLA_USER* user = t.user_of(ann);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->status, user_status::idle);
    EXPECT_EQ(user->name, "anna");
    EXPECT_EQ(user->emulator, "Other");
    EXPECT_EQ(user->conn_type, 2);
}

} // namespace
