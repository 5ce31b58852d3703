// The pass as the loop runs it: only the sessions with traffic or a due time-out are
// serviced, yet every time-out fires on its millisecond; on both readiness backends.
#include "base/format_text.h"
#include "session/service.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

struct EventLoop : ::testing::TestWithParam<platform::ReadinessSet::Backend> {};

// Logs in `count` clients named user0, user1, ... and lets a second go by.
std::vector<std::unique_ptr<ProtocolClient>> log_in_crowd(TestServer& t, std::size_t count) {
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
        // As many from one address as its window of logins lets in.
        const std::size_t address = 2 + i / static_cast<std::size_t>(budget::logins_per_address);
        clients.push_back(std::make_unique<ProtocolClient>(static_cast<std::uint8_t>(address)));
        t.log_in(*clients.back(), "user" + std::to_string(i));
    }
    t.advance(1000);
    return clients;
}

// The names of the sessions the last pass serviced, in its order.
std::vector<std::string> serviced(const TestServer& t) {
    std::vector<std::string> names;
    for (const User* user : t.server.pass_users)
        names.push_back(user != nullptr ? user->name : "(ended)");
    return names;
}

// The silent sessions must still be probed and dropped on their very millisecond, while
// another session talks in every pass.
TEST_P(EventLoop, SilentSessionsTimeOutOnTheirMillisecondWhileAnotherTalks) {
    TestServer t({}, 0xFFFFE000u, GetParam()); // the span straddles the wrap of the tick
    ProtocolClient talker(2), idle(3), connecting(4);
    t.log_in(talker, "talker");
    t.log_in(idle, "idle");
    ASSERT_TRUE(t.admit(connecting));
    const tick_ms start = t.clock.uptime_ms();
    struct Checkpoint {
        tick_ms since_start_ms;
        int probes_so_far;
        bool connecting_alive;
        bool idle_alive;
    };
    const Checkpoint checkpoints[] = {
        {1000, 0, true, true},    {2000, 0, true, true},     {2001, 1, true, true},
        {4001, 2, true, true},    {6001, 3, true, true},     {8001, 4, true, true},
        {10000, 4, true, true},   {10001, 4, false, true},   {60000, 4, false, true},
        {120000, 4, false, true}, {120001, 4, false, false},
    };
    int probes = 0;
    for (const Checkpoint& c : checkpoints) {
        t.clock.set(start + c.since_start_ms);
        t.send(talker, wire::KEEP_ALIVE);
        probes += count_probes(connecting, c.probes_so_far - probes);
        EXPECT_EQ(probes, c.probes_so_far) << c.since_start_ms;
        EXPECT_EQ(t.user_of(connecting) != nullptr, c.connecting_alive) << c.since_start_ms;
        EXPECT_EQ(t.user_of(idle) != nullptr, c.idle_alive) << c.since_start_ms;
        EXPECT_NE(t.user_of(talker), nullptr) << c.since_start_ms;
    }
    EXPECT_TRUE(t.log.contains(TXT_CONNECT_TIMEOUT));
    EXPECT_TRUE(t.log.contains(format_text(TXT_IDLE_TIMEOUT_LOG, "idle")));
    const auto heard = talker.receive_with(wire::USER_QUIT, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().name, "idle");
}

TEST_P(EventLoop, APassServicesOnlyTheSessionsWithTrafficOrADueTimeOut) {
    TestServer t({}, 1'000'000, GetParam());
    const auto clients = log_in_crowd(t, 12);
    clients[7]->send(wire::KEEP_ALIVE);
    clients[3]->send(wire::KEEP_ALIVE);
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    EXPECT_EQ(serviced(t), (std::vector<std::string>{"user3", "user7"})) << "in the order of users";
    run_pass(t.server);
    EXPECT_TRUE(serviced(t).empty()) << "nothing sent, nothing due";

    // The keep-alives moved user3's and user7's time-outs; the others fall due together.
    t.clock.advance(idle_timeout_ms - 1000 + 1);
    run_pass(t.server);
    EXPECT_EQ(serviced(t), std::vector<std::string>(10, "(ended)"));
    EXPECT_EQ(t.server.users.size(), 2u);
}

// A crowd readable at once is serviced a bounded share per pass, so that the games step
// between shares; what a pass leaves goes first in the next, which follows without a wait.
TEST_P(EventLoop, APassServicesABoundedShareAndTheRestFirstInTheNext) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TestServer t({}, 1'000'000, GetParam());
    const std::size_t crowd = max_users_per_pass + 8;
    const auto clients = log_in_crowd(t, crowd);
    const auto names = [](std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        for (std::size_t i = from; i < to; ++i) out.push_back("user" + std::to_string(i));
        return out;
    };
    // Sent last first: the order of service is the order of users all the same.
    for (std::size_t i = crowd; i-- > 0;) clients[i]->send(wire::KEEP_ALIVE);
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    EXPECT_EQ(serviced(t), names(0, max_users_per_pass));
    EXPECT_TRUE(work_waiting(t.server)) << "the rest must not wait for traffic";

    // The first user talks again: it comes after those left over, however early it is.
    clients[0]->send(wire::KEEP_ALIVE);
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    std::vector<std::string> expected = names(max_users_per_pass, crowd);
    expected.push_back("user0");
    EXPECT_EQ(serviced(t), expected);
    EXPECT_FALSE(work_waiting(t.server));
    for (const auto& client : clients) EXPECT_NE(t.user_of(*client), nullptr);
}

// The whole lock-step exchange runs on the event-driven pass: each frame goes out as soon as
// the last input of it has come, with every player's bytes in its slot.
TEST_P(EventLoop, LockStepFramesGoOutAsTheirLastInputArrives) {
    TestServer t({}, 1'000'000, GetParam());
    ProtocolClient ann(2), bob(3);
    t.log_in(ann, "ann");
    t.log_in(bob, "bob");
    t.create_game(ann, "Room");
    t.join_game(bob, 0);
    t.user_of(ann)->frame_delay = 0; // input due from the very first frame
    t.user_of(bob)->frame_delay = 0;
    t.game_chat(ann, "/12345");
    t.send(ann, wire::READY_TO_PLAY);
    t.send(bob, wire::READY_TO_PLAY);
    ann.receive_all();
    bob.receive_all();
    for (std::uint8_t frame = 1; frame <= 30; ++frame) {
        const std::uint8_t a = frame;
        const std::uint8_t b = static_cast<std::uint8_t>(0x80 + frame);
        t.game_data(ann, {a, a});
        EXPECT_TRUE(bob.receive_all().empty()) << "frame " << int(frame) << " waits for bob";
        t.game_data(bob, {b, b});
        const Bytes combined = FieldWriter().u16(4).raw(Bytes{a, a, b, b});
        for (ProtocolClient* client : {&ann, &bob}) {
            std::vector<Bytes> frames;
            for (const auto& message : client->receive_with(wire::GAME_DATA, 1))
                if (message.type == wire::GAME_DATA) frames.push_back(message.payload);
            EXPECT_EQ(frames, std::vector<Bytes>{combined}) << "frame " << int(frame);
        }
    }
}

// Messages held beyond a gap wait for a datagram that fills it; until one comes the loop
// must sleep, not spin on a session that has nothing it can hand out.
TEST_P(EventLoop, MessagesBeyondAGapDoNotKeepTheLoopAwake) {
    TestServer t({}, 1'000'000, GetParam());
    ProtocolClient ann(2);
    t.log_in(ann, "ann");
    const std::uint16_t ahead = static_cast<std::uint16_t>(ann.next_serial() + 2);
    // One bundle carrying a keep-alive numbered two past the next one expected.
    const Bytes message = wire::encode_frame(wire::KEEP_ALIVE, {}, {});
    ann.send_datagram(FieldWriter()
                          .u8(1)
                          .u16(ahead)
                          .u16(static_cast<std::uint16_t>(message.size()))
                          .raw(message)
                          .bytes());
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    ASSERT_EQ(t.user_of(ann)->socket->waiting_count(), 1u) << "held for later";
    EXPECT_FALSE(work_waiting(t.server));
    EXPECT_EQ(wait_limit_ms(t.server, 1000), 1000);
}

INSTANTIATE_TEST_SUITE_P(Backends, EventLoop,
                         ::testing::Values(platform::ReadinessSet::Backend::system,
                                           platform::ReadinessSet::Backend::portable),
                         [](const ::testing::TestParamInfo<platform::ReadinessSet::Backend>& p) {
                             return p.param == platform::ReadinessSet::Backend::system ? "System"
                                                                                       : "Portable";
                         });

// The wait after a pass ends when the nearest time-out is due, so a quiet server sleeps
// until then (and never longer than the once-a-second work allows).
TEST(EventLoopWait, LastsUntilTheNearestTimeOut) {
    TestServer t;
    EXPECT_EQ(wait_limit_ms(t.server, 1000), 1000) << "no session: the full second";
    ProtocolClient client(2);
    ASSERT_TRUE(t.admit(client));
    const tick_ms admitted_at = t.clock.uptime_ms();
    // The first probe is due 2001 ms after admission.
    EXPECT_EQ(wait_limit_ms(t.server, 1000), 1000);
    EXPECT_EQ(wait_limit_ms(t.server, 5000), 2001);
    t.clock.set(admitted_at + 1800);
    EXPECT_EQ(wait_limit_ms(t.server, 1000), 201);
    t.clock.set(admitted_at + 2500);
    EXPECT_EQ(wait_limit_ms(t.server, 1000), 0) << "overdue: no wait at all";
    t.pump();
    EXPECT_EQ(count_probes(client, 1), 1);
    EXPECT_EQ(wait_limit_ms(t.server, 5000), 4001 - 2500) << "then the next probe";
    EXPECT_FALSE(work_waiting(t.server));
}

} // namespace
