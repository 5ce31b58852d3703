/*
 * Drives a whole server through real client messages and checks how a started game runs: the
 * start, the wait until members are ready, the merging of input into frames, and the ways a player
 * leaves play. In most tests a fixture logs two clients in, puts them in one room, starts the game
 * and then compares the messages each client receives with exact payloads. Server state such as
 * the frame counter, input queues and caches is read directly where no message shows it. Time
 * moves when a test advances the clock, so timeouts are checked to the millisecond. The payload
 * cache and the list of started names are also tested alone, the cache against simpler models fed
 * the same random values.
 */
#include "base/format_text.h"
#include "session/frame_step.h"
#include "session/payload_cache.h"
#include "session/play.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

// Keeps the order of arrival, so a test can index the result as first, second and so on, whatever
// other message types came in between.
std::vector<wire::Message> of_type(const std::vector<wire::Message>& messages, int type) {
    std::vector<wire::Message> kept;
    for (const auto& message : messages)
        if (message.type == type) kept.push_back(message);
    return kept;
}

// Builds the payload expected in GAME_DATA: a 16-bit byte count, then the bytes. For {0xA1, 0xB3}
// that is the count 2 followed by the two bytes. In a combined packet the count covers the slots
// of all players together, not one player's share.
Bytes game_data_payload(const Bytes& input) {
    return FieldWriter().u16(static_cast<std::uint16_t>(input.size())).raw(input);
}

// Reads the text alone; the sender is in the message's name and is not part of the line, so a test
// that cares who spoke must look there.
std::vector<std::string> chat_lines(const std::vector<wire::Message>& messages) {
    std::vector<std::string> lines;
    for (const auto& message : of_type(messages, wire::GAME_CHAT))
        lines.push_back(message.fields().text());
    return lines;
}

// Shared stage for most tests: ann creates the room and so is player 1, bob joins and is player 2.
// That order fixes the slot order in each combined frame, ann's bytes first. cat has a client but
// is not logged in; a test that needs it does that itself.
struct Play : ::testing::Test {
    TestServer t;
    ProtocolClient ann{2}, bob{3}, cat{4};

    // ann owns the game, bob joins; both log in with this connection type and their pings.
    void set_up(int conn_type, tick_ms ann_ping_ms, tick_ms bob_ping_ms) {
        t.log_in_with_ping(ann, "ann", ann_ping_ms, static_cast<std::uint8_t>(conn_type));
        t.log_in_with_ping(bob, "bob", bob_ping_ms, static_cast<std::uint8_t>(conn_type));
        t.create_game(ann, "Room");
        t.join_game(bob, 0);
        // Throws away what login, creation and joining produced, so that the first message a test
        // reads comes from its own actions.
        drain();
    }
    // Overrides the delay after login, which sets it from the ping, and before the start, where it
    // decides the first frame a player is due in: (delay + 1) * connection type - 1. With delay 0
    // and type 1 that is frame 0, with type 3 it is frame 2.
    void set_up_without_delay(int conn_type) {
        set_up(conn_type, 0, 0);
        // No ping gives a frame delay of zero; it makes input due from the very first frame.
        t.user_of(ann)->frame_delay = 0;
        t.user_of(bob)->frame_delay = 0;
    }
    // The chat line from ann starts the game and the two ready messages take it from netsync to
    // playing. The passes at the end carry the frame counter up to the first frame in which a
    // player is due, where it stops for input.
    void start_and_ready() {
        t.game_chat(ann, "/12345");
        t.send(ann, wire::READY_TO_PLAY);
        t.send(bob, wire::READY_TO_PLAY);
        settle();
    }
    // Frames in which nobody is due advance one per pass.
    void settle() {
        // Eight passes are more than the largest first due frame used here, which is 5 (delay 1,
        // connection type 3), so afterwards the game is waiting for a player and not still
        // counting.
        for (int pass = 0; pass < 8; ++pass) t.pump();
    }
    void drain() {
        ann.receive_all();
        bob.receive_all();
        cat.receive_all();
    }
    // Takes the first game in the server's list, and at() throws if there is none. The reference
    // is good only while that room exists.
    Game& game() { return *t.server.games.at(0); }
};

TEST_F(Play, StartTellsEachPlayerItsDelayAndNumberThenWaitsForEveryoneReady) {
    set_up(1, 50, 20); // frame delays 4 and 2
    t.game_chat(ann, "/12345");
    const auto ann_hears = ann.receive_at_least(2);
    ASSERT_EQ(types_of(ann_hears), (std::vector<int>{wire::START_GAME, wire::GAME_STATUS}));
    // The start message differs per player: ann gets her delay 4 and number 1, bob his delay 2 and
    // number 2. A mix-up of the two players would show in either field.
    EXPECT_EQ(ann_hears[0].payload, FieldWriter().u16(4).u8(1).u8(2).bytes());
    EXPECT_EQ(ann_hears[1].payload, FieldWriter().u32(0).u8(1).u8(2).u8(8).bytes());
    EXPECT_EQ(bob.receive_at_least(1)[0].payload, FieldWriter().u16(2).u8(2).u8(2).bytes());
    // The name is recorded at the start with a closing '|', four letters plus one, before anybody
    // is ready.
    EXPECT_EQ(t.server.started_games.length(), 5u);
    EXPECT_EQ(std::string(t.server.started_games.data(), t.server.started_games.data() + 5),
              "Room|");
    EXPECT_TRUE(t.log.contains(format_text(TXT_GAME_STARTED_LOG, "ann")));

    t.send(ann, wire::READY_TO_PLAY);
    EXPECT_EQ(game().status, GameStatus::netsync);
    // One ready player changes nothing for the others: the game stays in netsync and bob hears
    // nothing until the last ready message arrives.
    EXPECT_TRUE(bob.receive_all().empty());
    t.send(bob, wire::READY_TO_PLAY);
    EXPECT_EQ(game().status, GameStatus::playing);
    // The move to Playing is told to the game only, not with GAME_STATUS.
    EXPECT_EQ(types_of(bob.receive_at_least(1)), (std::vector<int>{wire::READY_TO_PLAY}));
    EXPECT_TRUE(t.log.contains(TXT_ALL_READY_LOG));
}

TEST_F(Play, EachPlayerTakesPartFromItsDelayAndSlotsNotYetDueAreZero) {
    set_up(1, 50, 20); // frame delays 4 and 2
    start_and_ready();
    // The first due frame is (delay + 1) * 1 - 1: 4 for ann with delay 4, 2 for bob with delay 2.
    // Until frame 4 the game therefore needs bob alone.
    EXPECT_EQ(t.user_of(ann)->play.next_frame, 4);
    EXPECT_EQ(t.user_of(bob)->play.next_frame, 2);
    EXPECT_EQ(game().frame, 2) << "frame 1 has nobody due";
    // These two inputs fill frames 2 and 3, in which ann is not due, so the game moves on without
    // her and her slot holds 0x00. At frame 4 it needs both players.
    t.game_data(bob, {0xB1});
    t.game_data(bob, {0xB2});
    settle();
    EXPECT_EQ(game().frame, 4) << "waits for ann's first input";
    // Input from bob alone cannot complete frame 4; it stays queued until ann's first byte
    // arrives, and the two leave together as {0xA1, 0xB3}.
    t.game_data(bob, {0xB3});
    settle();
    EXPECT_EQ(game().frame, 4);
    t.game_data(ann, {0xA1});
    settle();

    const auto bob_data = of_type(bob.receive_with(wire::GAME_DATA, 3), wire::GAME_DATA);
    ASSERT_EQ(bob_data.size(), 3u);
    EXPECT_EQ(bob_data[0].payload, game_data_payload({0x00, 0xB1}));
    EXPECT_EQ(bob_data[1].payload, game_data_payload({0x00, 0xB2}));
    EXPECT_EQ(bob_data[2].payload, game_data_payload({0xA1, 0xB3}));
    // ann is sent one packet where bob got three: frames 2 and 3 ran before she took part, and a
    // player gets no frame data for those.
    const auto ann_data = of_type(ann.receive_with(wire::GAME_DATA, 1), wire::GAME_DATA);
    ASSERT_EQ(ann_data.size(), 1u);
    EXPECT_EQ(ann_data[0].payload, game_data_payload({0xA1, 0xB3}));
    EXPECT_EQ(game().frame, 5);
}

TEST_F(Play, PacketsOfConnTypeFramesAndRepeatsTravelAsCachePositions) {
    set_up(3, 0, 0); // frame delay 1: next_frame (1 + 1) * 3 - 1 = 5
    start_and_ready();
    // With connection type 3 one packet carries three frames, so the server divides the first
    // packet's length by 3: 6 / 3 gives a frame size of 2.
    const Bytes ann_input{1, 2, 3, 4, 5, 6}; // three frames of two bytes
    const Bytes bob_input{7, 8, 9, 10, 11, 12};
    t.game_data(ann, ann_input);
    t.game_data(bob, bob_input);
    // Client-side cache: position 0 repeats bob's packet; positions not held are ignored.
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(0));
    // bob has sent a single distinct payload, so his cache holds position 0 alone. Positions 1 and
    // 255 name nothing and must add no input; if either did, the queue check at the end would find
    // bytes left over.
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(1));
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(255));
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(0));
    t.game_data(ann, ann_input);
    t.game_data(ann, ann_input);
    settle();
    EXPECT_EQ(t.user_of(ann)->play.frame_size, 2);

    // Frames are interleaved, not packets: ann's bytes 1, 2 and bob's 7, 8 make the first frame,
    // then 3, 4 with 9, 10, then 5, 6 with 11, 12.
    const Bytes combined{1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12};
    for (ProtocolClient* client : {&ann, &bob}) {
        const auto packets = client->receive_until([](const auto& messages) {
            return of_type(messages, wire::GAME_DATA).size() >= 1 &&
                   of_type(messages, wire::GAME_CACHE).size() >= 2;
        });
        const auto data = of_type(packets, wire::GAME_DATA);
        // The same combined packet is produced three times. It travels in full once, and the two
        // repeats go out as position 0 of the cache that server and client both keep.
        const auto cache = of_type(packets, wire::GAME_CACHE);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].payload, game_data_payload(combined));
        ASSERT_EQ(cache.size(), 2u);
        EXPECT_EQ(cache[0].payload, FieldWriter().u8(0).bytes());
        EXPECT_EQ(cache[1].payload, FieldWriter().u8(0).bytes());
    }
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);
    // Starts at frame 5, and each player supplied three packets of three frames, so nine frames
    // were completed and the counter stands at 14.
    EXPECT_EQ(game().frame, 5 + 9);
}

// Against a plain list of the last 256 payloads, through many turns of the ring: repeated
// payloads (the first position wins), clashes of the one-byte look-up tag, clears.
TEST(PayloadCache, FindsWhatAPlainListOfTheLast256Finds) {
    PayloadCache cache;
    std::deque<std::vector<std::uint8_t>> model;
    std::mt19937 random(7);
    const auto payload = [&random] {
        // 600 values over 256 slots: repeats and tag clashes are common.
        const auto n = static_cast<std::uint16_t>(random() % 600);
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(n),
                                        static_cast<std::uint8_t>(n >> 8)};
        // Length follows n % 3, so values that share a first byte differ in length: 3 gives one
        // byte {3}, 259 gives two {3, 1}, 515 gives three {3, 2, 'x'}. Below 768 no two values
        // make the same payload, so a repeat is a real repeat.
        bytes.resize(1 + n % 3, 'x');
        return bytes;
    };
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2000 == 0) {
            cache.clear();
            model.clear();
        }
        const auto bytes = payload();
        // Searches from the oldest entry, so with duplicates in the list the lowest position is
        // the expected answer.
        const auto in_model = std::find(model.begin(), model.end(), bytes);
        const int expected =
            in_model == model.end() ? -1 : static_cast<int>(in_model - model.begin());
        ASSERT_EQ(cache.find(bytes), expected) << "step " << step;
        // Adds on about two steps in three whether or not the payload was found, so duplicates
        // pile up in the ring. That is the case in which the first position has to win.
        if (random() % 3 != 0) {
            cache.add(bytes);
            model.push_back(bytes);
            // Dropping the oldest entry moves each remaining one down by one, so positions are
            // relative to the oldest entry and not fixed for the life of a payload.
            if (model.size() > payload_cache_size) model.pop_front();
        }
        ASSERT_EQ(cache.size(), model.size());
    }
}

// The server's own cache, filled through find_or_add alone, answers as a look-up followed
// by an add on a miss would; its short cuts (the newest entry first, the first match)
// must not change a position.
TEST(PayloadCache, FindOrAddAnswersAsFindThenAddOnAMiss) {
    PayloadCache fast;
    PayloadCache plain;
    std::mt19937 random(11);
    for (int step = 0; step < 20000; ++step) {
        // Mostly the last few values again, as a held input repeats, with fresh ones between.
        const auto n =
            static_cast<std::uint16_t>(random() % 4 == 0 ? random() % 700 : step / 8 % 700);
        // The sequential part, step / 8 % 700, stays on one value for eight steps; about one step
        // in four draws a random value instead. The modulus 700 exceeds the 256 entries, so values
        // also return after they were pushed out.
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(n),
                                        static_cast<std::uint8_t>(n >> 8)};
        bytes.resize(1 + n % 3, 'x');
        // Looked up before the add, because find_or_add reports the state before its own
        // insertion: -1 on a miss, although the payload is held afterwards.
        const int expected = plain.find(bytes);
        if (expected < 0) plain.add(bytes);
        ASSERT_EQ(fast.find_or_add(bytes), expected) << "step " << step;
        ASSERT_EQ(fast.size(), plain.size());
        // On a hit nothing is added, so the newest entry remains the last miss. The index cannot
        // wrap below zero, since the first step already put an entry in both caches.
        ASSERT_TRUE(std::ranges::equal(fast.at(fast.size() - 1), plain.at(plain.size() - 1)));
    }
}

TEST(PayloadCache, TheEntryAfterTwoHundredFiftySixPushesOutTheOldest) {
    PayloadCache cache;
    const auto entry = [](std::uint16_t n) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(n & 0xFF),
                                         static_cast<std::uint8_t>(n >> 8)};
    };
    for (std::uint16_t n = 0; n < 256; ++n) cache.add(entry(n));
    EXPECT_EQ(cache.find(entry(0)), 0);
    EXPECT_EQ(cache.find(entry(255)), 255);
    // The 257th entry takes the place of entry(0), so entry(1) becomes position 0 and the new one
    // is position 255. entry(0) and entry(256) share their low byte, so the miss for entry(0)
    // depends on comparing more than that byte.
    cache.add(entry(256));
    EXPECT_EQ(cache.size(), 256u);
    EXPECT_EQ(cache.find(entry(0)), -1);
    EXPECT_EQ(cache.find(entry(1)), 0);
    EXPECT_EQ(cache.find(entry(256)), 255);
    EXPECT_TRUE(std::ranges::equal(cache.at(255), entry(256)));
    // A full turn of the ring later, positions still count from the oldest entry.
    for (std::uint16_t n = 257; n < 257 + 300; ++n) cache.add(entry(n));
    // The last value added is 556 and 256 entries are kept, so the oldest is 556 - 255 = 301,
    // which is 257 + 44.
    EXPECT_EQ(cache.find(entry(257 + 44)), 0);
    EXPECT_TRUE(std::ranges::equal(cache.at(0), entry(257 + 44)));
    EXPECT_EQ(cache.find(entry(257 + 299)), 255);
    // Equal bytes of another length are not a match, nor is an empty cache.
    std::vector<std::uint8_t> longer = entry(257 + 299);
    longer.push_back('x');
    EXPECT_EQ(cache.find(longer), -1);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.find(entry(257 + 299)), -1);
}

// The digits name, slot by slot, whose input is carried: "21" puts player 2's bytes in slot 1 and
// player 1's in slot 2. Each queue still gives up its own bytes, so both end empty and neither
// player runs ahead.
TEST_F(Play, SwapCarriesTheOtherPlayersInputWhileEachConsumesItsOwn) {
    set_up_without_delay(1); // next_frame 0: due at once
    start_and_ready();
    t.game_chat(ann, "/swap 21");
    EXPECT_EQ(chat_lines(ann.receive_with(wire::GAME_CHAT, 2)),
              (std::vector<std::string>{format_text(TXT_INPUT_SWAPPED, 1, 2, "bob"),
                                        format_text(TXT_INPUT_SWAPPED, 2, 1, "ann")}));
    t.game_data(ann, {0xA1, 0xA2});
    t.game_data(bob, {0xB1, 0xB2});
    t.pump();
    // A second round shows that the swap lasts beyond one frame and that the queues stay in step,
    // since leftover bytes from the first round would appear here.
    t.game_data(ann, {0xA3, 0xA4});
    t.game_data(bob, {0xB3, 0xB4});
    t.pump();
    EXPECT_EQ(t.user_of(ann)->play.frame_size, 2);
    const auto data = of_type(bob.receive_with(wire::GAME_DATA, 2), wire::GAME_DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].payload, game_data_payload({0xB1, 0xB2, 0xA1, 0xA2}));
    EXPECT_EQ(data[1].payload, game_data_payload({0xB3, 0xB4, 0xA3, 0xA4}));
    EXPECT_EQ(t.user_of(ann)->play.input_queue.length(), 0u);
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);
}

// The first two cases exceed the limit when both shares are added, 1200 and 2050 bytes; the third
// gives the players frame sizes 2 and 3, which cannot share one frame.
TEST_F(Play, FrameFaultsDropEveryoneAndTheGameWaitsAgainInTheSamePass) {
    struct Case {
        std::size_t ann_bytes, bob_bytes;
        const char* notice;
    };
    for (const Case& c :
         {Case{600, 600, TXT_FRAME_TOO_LARGE}, Case{1025, 1025, TXT_FRAME_TOO_LARGE},
          Case{2, 3, TXT_FRAME_SIZES_DIFFER}}) {
        // Runs for the first case only. A fault drops the players from play but leaves the room
        // and its members in place, so the later cases start the same game again.
        if (t.server.games.empty()) set_up_without_delay(1);
        start_and_ready();
        drain();
        t.game_data(ann, Bytes(c.ann_bytes, 0xAA));
        t.game_data(bob, Bytes(c.bob_bytes, 0xBB));
        const auto heard = ann.receive_at_least(4);
        // The order is fixed: the reason as chat, a drop for each player in number order, then the
        // status. The status byte is back to 0, so ann needs no further message to know that the
        // room is waiting again.
        ASSERT_EQ(types_of(heard), (std::vector<int>{wire::GAME_CHAT, wire::DROP_GAME,
                                                     wire::DROP_GAME, wire::GAME_STATUS}))
            << c.notice;
        EXPECT_EQ(heard[0].fields().text(), c.notice);
        EXPECT_EQ(heard[1].name, "ann");
        EXPECT_EQ(heard[2].payload, FieldWriter().u8(2).bytes());
        EXPECT_EQ(heard[3].payload, FieldWriter().u32(0).u8(0).u8(2).u8(8).bytes());
        EXPECT_EQ(t.user_of(bob)->status, UserStatus::idle);
    }
}

// A member who joins while the game runs still widens each frame: the packet has three slots, with
// cat's filled with zero. cat is not in play, so the frame does not wait for it and it is sent no
// frame data.
TEST_F(Play, ALateJoinerGetsNothingAndItsSlotIsZero) {
    set_up_without_delay(1);
    start_and_ready();
    t.log_in(cat, "cat");
    t.join_game(cat, 0);
    drain();
    t.game_data(ann, {0xA1});
    t.game_data(bob, {0xB1});
    EXPECT_EQ(of_type(ann.receive_with(wire::GAME_DATA, 1), wire::GAME_DATA)[0].payload,
              game_data_payload({0xA1, 0xB1, 0x00}));
    EXPECT_TRUE(of_type(cat.receive_all(), wire::GAME_DATA).empty());
}

TEST_F(Play, DroppedPlayersLeavePlayAndTheLastReturnsTheGameToWait) {
    set_up_without_delay(1);
    start_and_ready();
    drain();
    t.send(bob, wire::DROP_GAME);
    // Discards bob's own drop notice, so that the later comparison sees only what follows.
    bob.receive_all();
    const auto heard = ann.receive_at_least(1);
    ASSERT_EQ(types_of(heard), (std::vector<int>{wire::DROP_GAME}));
    EXPECT_EQ(heard[0].name, "bob");
    // The game goes on with bob's slot zero.
    t.game_data(ann, {0xA1});
    // ann's input completes the frame at once because a dropped player is no longer waited for.
    // His slot stays, zeroed, so ann's bytes keep their position in the frame.
    EXPECT_EQ(of_type(ann.receive_with(wire::GAME_DATA, 1), wire::GAME_DATA)[0].payload,
              game_data_payload({0xA1, 0x00}));
    t.send(ann, wire::DROP_GAME);
    // bob is still a room member and hears ann's drop and the new status. No GAME_DATA is in
    // between: the frame that ran after his drop was not sent to him.
    EXPECT_EQ(types_of(bob.receive_at_least(2)),
              (std::vector<int>{wire::DROP_GAME, wire::GAME_STATUS}));
    EXPECT_EQ(game().status, GameStatus::wait);
}

TEST_F(Play, OnlyAMame32kOwnerCannotRestartAPlayingGame) {
    struct Case {
        const char* emulator;
        bool restarts;
    };
    // The pair also pins down the letter case: "MAME32k Plus" is refused while the lower-case
    // "mame32k" is allowed to restart.
    for (const Case& c : {Case{"MAME32k Plus", false}, Case{"mame32k", true}}) {
        TestServer server;
        ProtocolClient owner(2), other(3);
        server.log_in(owner, "ann", 1, c.emulator);
        server.log_in(other, "bob", 1, c.emulator);
        server.create_game(owner, "Room");
        server.join_game(other, 0);
        server.game_chat(owner, "/12345");
        server.send(owner, wire::READY_TO_PLAY);
        server.send(other, wire::READY_TO_PLAY);
        owner.receive_all();
        other.receive_all();
        // The restart is asked for by the player who does not own the room. When it is refused the
        // owner gets the chat line and the sender hears nothing.
        server.send(other, wire::START_GAME);
        const auto owner_hears =
            c.restarts ? owner.receive_at_least(2) : owner.receive_with(wire::GAME_CHAT, 1);
        if (c.restarts) {
            EXPECT_EQ(server.server.games[0]->status, GameStatus::netsync) << c.emulator;
            EXPECT_EQ(types_of(owner_hears),
                      (std::vector<int>{wire::START_GAME, wire::GAME_STATUS}));
        } else {
            EXPECT_EQ(server.server.games[0]->status, GameStatus::playing) << c.emulator;
            EXPECT_EQ(chat_lines(owner_hears), std::vector<std::string>{TXT_RESTART_REFUSED});
            EXPECT_TRUE(other.receive_all().empty());
        }
    }
}

TEST_F(Play, NetsyncResendsEveryTenSecondsAndGivesUpAfterTwentyFour) {
    set_up(1, 0, 0); // frame delay 1
    t.game_chat(ann, "/12345");
    t.send(ann, wire::READY_TO_PLAY);
    drain();
    // The limit is strict: at exactly 10000 ms nothing happens and one more millisecond triggers
    // the resend. The logged number is the count before it goes up, so the 24th timeout is logged
    // as 23, and that one drops bob. ann is ready and gets no timeouts.
    for (int timeout = 0; timeout < 24; ++timeout) {
        t.advance(10000);
        EXPECT_FALSE(t.log.contains(format_text(TXT_NETSYNC_TIMEOUT_LOG, "bob", timeout)));
        t.advance(1);
        EXPECT_TRUE(t.log.contains(format_text(TXT_NETSYNC_TIMEOUT_LOG, "bob", timeout)));
        EXPECT_FALSE(t.log.contains(format_text(TXT_NETSYNC_TIMEOUT_LOG, "ann", timeout)));
        EXPECT_EQ(t.user_of(bob)->status, timeout < 23 ? UserStatus::playing : UserStatus::idle)
            << timeout;
    }
    EXPECT_TRUE(t.log.contains(format_text(TXT_NETSYNC_GIVE_UP_LOG, "bob")));
    const auto heard = ann.receive_until([](const auto& messages) {
        return !chat_lines(messages).empty() && !of_type(messages, wire::DROP_GAME).empty();
    });
    EXPECT_EQ(chat_lines(heard),
              std::vector<std::string>{format_text(TXT_NETSYNC_GIVE_UP, 2, "bob")});
    EXPECT_EQ(of_type(heard, wire::DROP_GAME).size(), 1u);
    // bob never got ready, so the game stays in Netsync.
    EXPECT_EQ(game().status, GameStatus::netsync);
}

TEST_F(Play, PlayResendsEveryTwoSecondsAndDropsAfterThree) {
    set_up(1, 0, 0); // frame delay 1
    start_and_ready();
    drain();
    // Checks both sides of the two-second limit for bob. ann sends a keep-alive before each step,
    // as her own receive timer would otherwise run out together with his.
    const auto time_out_once = [&](int count) {
        t.send(ann, wire::KEEP_ALIVE); // ann stays heard from
        t.advance(2000);
        EXPECT_FALSE(t.log.contains(format_text(TXT_PLAY_TIMEOUT_LOG, "bob", count)));
        t.send(ann, wire::KEEP_ALIVE);
        t.advance(1);
        EXPECT_TRUE(t.log.contains(format_text(TXT_PLAY_TIMEOUT_LOG, "bob", count)));
    };
    time_out_once(0);
    // Input resets the count; other messages only the receive timer.
    t.game_data(bob, {});
    EXPECT_EQ(t.user_of(bob)->play.play_timeouts, 0);
    // The count starts again from 0, so the log would still hold the earlier line for count 0 and
    // the check that it is not there yet would fail.
    t.log.clear();
    // Three timeouts in a row, counts 0, 1 and 2, are needed for a drop. The one before bob's
    // empty input no longer counts, or he would be idle one round earlier.
    for (int count = 0; count < 3; ++count) {
        EXPECT_EQ(t.user_of(bob)->status, UserStatus::playing) << count;
        time_out_once(count);
    }
    EXPECT_EQ(t.user_of(bob)->status, UserStatus::idle);
    EXPECT_FALSE(t.log.contains(format_text(TXT_PLAY_TIMEOUT_LOG, "ann", 0)));
    EXPECT_EQ(chat_lines(ann.receive_with(wire::GAME_CHAT, 1)),
              std::vector<std::string>{format_text(TXT_PLAY_GIVE_UP, 2, "bob")});
}

// The frame size is measured once, from the first packet after the start. Integer division makes
// it 0 here, and the game then neither advances nor drops anybody.
TEST_F(Play, AFirstPacketShorterThanTheConnTypeGivesFrameSizeZeroAndTheGameStalls) {
    set_up_without_delay(3); // next_frame (0 + 1) * 3 - 1 = 2
    start_and_ready();
    drain();
    t.game_data(ann, {0xA1, 0xA2}); // 2 / 3 = 0
    t.game_data(bob, {1, 2, 3, 4, 5, 6});
    settle();
    // Three bytes would give a frame size of 1 if they were measured, but the size stays 0 from
    // the first packet, so the stall remains.
    t.game_data(ann, {0xA3, 0xA4, 0xA5});
    settle();
    EXPECT_EQ(t.user_of(ann)->play.frame_size, 0);
    EXPECT_EQ(game().frame, 2);
    EXPECT_EQ(game().status, GameStatus::playing);
    EXPECT_TRUE(of_type(ann.receive_all(), wire::GAME_DATA).empty());
    EXPECT_TRUE(of_type(bob.receive_all(), wire::GAME_DATA).empty());
}

// The move to playing waits for the ready mark of each member in the room, including one who
// joined during netsync and is not a player of this start. The mark outlives leaving a room: cat,
// ready in its earlier game, does not hold this one up.
TEST(NETSYNC, AMemberWhoNeverGotReadyHoldsTheGameOneReadyEarlierDoesNot) {
    for (const bool cat_was_ready : {false, true}) {
        TestServer t;
        ProtocolClient ann(2), bob(3), cat(4);
        t.log_in(ann, "ann");
        t.log_in(bob, "bob");
        t.log_in(cat, "cat");
        if (cat_was_ready) { // an earlier game of its own, left while ready
            t.create_game(cat, "Other");
            t.game_chat(cat, "/12345");
            t.send(cat, wire::READY_TO_PLAY);
            t.send(cat, wire::QUIT_GAME);
        }
        t.clock.advance(4000);
        t.create_game(ann, "Room");
        // The newest room has the id next_game_id - 1. It is 0 in the first round and 1 in the
        // second, where "Other" used up the first id.
        t.join_game(bob, t.server.next_game_id - 1);
        t.game_chat(ann, "/12345");
        t.send(ann, wire::READY_TO_PLAY);
        t.join_game(cat, t.server.next_game_id - 1); // during Netsync: Idle, not started
        cat.receive_all();
        t.send(bob, wire::READY_TO_PLAY);
        Game& game = *t.server.games.at(0);
        EXPECT_EQ(game.status, cat_was_ready ? GameStatus::playing : GameStatus::netsync)
            << cat_was_ready;
        const auto cat_hears =
            cat_was_ready ? cat.receive_with(wire::READY_TO_PLAY, 1) : cat.receive_all();
        EXPECT_EQ(of_type(cat_hears, wire::READY_TO_PLAY).size(), cat_was_ready ? 1u : 0u);
        if (cat_was_ready) continue;
        // cat's ready message is the last one missing and releases the game, though cat itself
        // remains idle.
        t.send(cat, wire::READY_TO_PLAY);
        EXPECT_EQ(game.status, GameStatus::playing);
        EXPECT_EQ(t.user_of(cat)->status, UserStatus::idle)
            << "ready, yet not a player of this start";
    }
}

} // namespace

namespace {

// Outside play a payload goes into the sender's cache but not into the input queue, so naming
// position 0 with GAME_CACHE adds nothing either. Input left from the waiting room would otherwise
// shift the frames of the next start.
TEST_F(Play, InputFromAnyoneNotInPlayIsNotKept) {
    set_up(1, 0, 0); // frame delay 1
    for (int i = 0; i < 20; ++i) t.game_data(bob, Bytes(1000, 0xEE));
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u) << "a waiting room keeps no input";
    t.send(bob, wire::GAME_CACHE, "", FieldWriter().u8(0));
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);

    start_and_ready();
    ASSERT_EQ(t.user_of(bob)->status, UserStatus::playing);
    t.game_data(bob, {0xB1});
    // ann has sent nothing yet, so the frame waits and bob's input stays queued.
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 1u);
}

} // namespace

namespace {

// With ann silent the game stands still, and each packet from bob only lengthens his queue. Eleven
// packets, 22 bytes, are accepted; going on past the limit costs him his place in the game.
TEST_F(Play, APlayerFarAheadOfTheGameLeavesPlayAndItsBacklogIsBounded) {
    set_up(1, 0, 0); // frame delay 1: bob is due from frame 3, ann sends nothing
    start_and_ready();
    drain();
    t.game_data(bob, {0xB1, 0xB2}); // frame size 2
    for (int frame = 0; frame < 10; ++frame) t.game_data(bob, {0xB1, 0xB2});
    ASSERT_EQ(t.user_of(bob)->status, UserStatus::playing) << "a short lead is no fault";
    const std::size_t limit = input_backlog_limit(*t.user_of(bob));
    EXPECT_GE(limit, 2u * 2 * 3) << "room for twice the lead of an honest client";
    for (int packet = 0; packet < 300; ++packet) {
        t.game_data(bob, {0xB1, 0xB2});
        // Checked after each packet, so the limit holds at the moment of the drop too. Afterwards
        // bob is idle and his remaining packets are not queued, which is why the length ends at 0.
        ASSERT_LE(t.user_of(bob)->play.input_queue.length(), limit) << packet;
    }
    EXPECT_EQ(t.user_of(bob)->status, UserStatus::idle);
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);
    EXPECT_TRUE(t.log.contains(format_text(TXT_INPUT_BACKLOG_LOG, "bob")));
    const auto heard = ann.receive_with(wire::DROP_GAME, 1);
    ASSERT_EQ(of_type(heard, wire::DROP_GAME).size(), 1u);
    EXPECT_EQ(of_type(heard, wire::DROP_GAME)[0].name, "bob");
}

TEST_F(Play, OnePassTakesABoundedNumberOfFrameStepsAndTheNextPassFollowsAtOnce) {
    set_up_without_delay(1);
    start_and_ready();
    drain();
    const int backlog = 3 * max_frame_steps_per_pass;
    t.game_data(ann, {0xA1}); // frame size 1
    // The first byte fixed the frame size at 1, so this one packet holds three passes' worth of
    // frames. Nothing runs yet, because bob has no input beyond his first byte.
    t.game_data(ann, Bytes(backlog, 0xA2));
    t.game_data(bob, {0xB1});
    const int frame_before = game().frame;
    // Sent by the client alone and handled by a single run_pass, so that exactly one pass can be
    // measured before the pump below runs the rest.
    bob.send(wire::GAME_DATA, {}, game_data_payload(Bytes(backlog, 0xB2)));
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    EXPECT_EQ(game().frame - frame_before, max_frame_steps_per_pass);
    // The flag says that games still have frames ready. It stays set while a third of the backlog
    // is done and is cleared once both queues are used up.
    EXPECT_TRUE(t.server.games_pending);
    t.pump();
    EXPECT_EQ(game().frame - frame_before, backlog);
    EXPECT_FALSE(t.server.games_pending);
    EXPECT_EQ(t.user_of(ann)->play.input_queue.length(), 0u);
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);
}

} // namespace

namespace {

TEST_F(Play, NeitherQueueNorCacheKeepsMoreOfAPayloadThanAPacketCanUse) {
    set_up_without_delay(1);
    const std::size_t cap = max_game_data_bytes(1);
    for (int packet = 0; packet < 20; ++packet) t.game_data(bob, Bytes(8000, 0xEE));
    // Twenty equal payloads fill twenty positions: received packets are appended without looking
    // for a repeat, and each entry is cut from 8000 bytes to the cap.
    ASSERT_EQ(t.user_of(bob)->play.recv_cache.size(), 20u);
    const PayloadCache& cache = t.user_of(bob)->play.recv_cache;
    for (std::size_t position = 0; position < cache.size(); ++position)
        EXPECT_EQ(cache.at(position).size(), cap);

    start_and_ready();
    drain();
    t.game_data(ann, {0xA1});
    // A 3-byte GAME_CACHE naming the long payload adds no more than the cap either.
    t.game_data(bob, Bytes(8000, 0xEE));
    EXPECT_LE(t.user_of(bob)->play.input_queue.length(), cap);
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(0));
    // The frame is still too large for the game, as it was sent.
    EXPECT_EQ(chat_lines(ann.receive_with(wire::GAME_CHAT, 1)),
              std::vector<std::string>{TXT_FRAME_TOO_LARGE});
}

} // namespace

namespace {

// A restart puts bob back to not ready while his client may still be sending for the old start.
// Keeping that input would measure a frame size of 3 from the old packet and put it at cache
// position 0, where his client will place its first new payload.
TEST_F(Play, InputStillInFlightFromThePreviousStartIsNotKeptUntilThePlayerIsReady) {
    set_up_without_delay(1);
    start_and_ready();
    t.game_data(ann, {0xA1});
    t.game_data(bob, {0xB1});
    t.game_chat(ann, "/12345");
    t.send(ann, wire::READY_TO_PLAY);
    drain();
    // bob's packets of the earlier start, sent before it saw the restart.
    t.game_data(bob, {0xB7, 0xB7, 0xB7});
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(0));
    EXPECT_EQ(t.user_of(bob)->play.input_queue.length(), 0u);
    EXPECT_EQ(t.user_of(bob)->play.recv_cache.size(), 0u);
    // -1 means that no packet has been measured since the start, as distinct from 0, which a
    // packet that is too short produces.
    EXPECT_EQ(t.user_of(bob)->play.frame_size, -1);

    t.send(bob, wire::READY_TO_PLAY);
    ASSERT_EQ(game().status, GameStatus::playing);
    t.game_data(bob, {0xB2});
    // Position 0 must be {0xB2} on both sides. It supplies bob's second frame, which is why the
    // same byte stands in both combined packets below.
    t.send(bob, wire::GAME_CACHE, {}, FieldWriter().u8(0)); // the client's position 0
    t.game_data(ann, {0xA2});
    t.game_data(ann, {0xA3});
    const auto data = of_type(ann.receive_with(wire::GAME_DATA, 2), wire::GAME_DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].payload, game_data_payload({0xA2, 0xB2}));
    EXPECT_EQ(data[1].payload, game_data_payload({0xA3, 0xB2}));
}

} // namespace

namespace {

std::string started_names(const ByteQueue& started_games) {
    // The queue's bytes carry no terminating zero, so the length has to be passed along.
    return std::string(reinterpret_cast<const char*>(started_games.data()), started_games.length());
}

TEST(StartedGames, KeptOnlyWhileTheServerIsListed) {
    for (const int public_listing : {0, 1}) {
        Settings settings;
        settings.public_listing = public_listing;
        TestServer t(settings);
        ProtocolClient ann(2);
        t.log_in(ann, "ann");
        t.create_game(ann, "Room");
        t.game_chat(ann, "/12345");
        EXPECT_EQ(started_names(t.server.started_games), public_listing != 0 ? "Room|" : "")
            << public_listing;
    }
}

// Names are dropped whole from the front until the new one fits. The longest entry here is 8 + 99
// letters plus '|', 108 bytes, so less than 128 bytes can be free at the end.
TEST(StartedGames, TheOldestNamesGiveWayToTheNewest) {
    ByteQueue started;
    std::string all;
    for (int n = 0; n < 500; ++n) {
        const std::string name = "Game " + std::to_string(n) + std::string(n % 100, 'x');
        record_started_game(started, name);
        all += name + "|";
        ASSERT_LE(started.length(), max_started_games_bytes) << n;
    }
    const std::string kept = started_names(started);
    ASSERT_GT(kept.size(), max_started_games_bytes - 128) << "only whole names give way";
    EXPECT_TRUE(all.ends_with(kept));
    // A list cut in the middle of a name would still be a suffix of the full text; the byte just
    // before it must be the '|' that closed the previous name.
    EXPECT_EQ(all[all.size() - kept.size() - 1], '|') << "the oldest kept name is whole";
}

TEST_F(Play, StartGameCountsTowardTheGameChatFloodLimit) {
    set_up(1, 0, 0);
    // START_GAME shares its count with game chat, so five in a row without the clock moving eject
    // the sender, who need not own the room.
    for (int start = 0; start < 5; ++start) t.send(bob, wire::START_GAME);
    EXPECT_EQ(t.user_of(bob), nullptr) << "the fifth start within three seconds ejects";
    const auto heard = ann.receive_with(wire::USER_QUIT, 1);
    const auto quits = of_type(heard, wire::USER_QUIT);
    ASSERT_EQ(quits.size(), 1u);
    auto fields = quits[0].fields();
    // Fields are read in order from one reader, so the leading 16-bit value has to be taken off
    // before the text can be read.
    fields.u16();
    EXPECT_EQ(fields.text(), TXT_GAME_FLOOD_QUIT);
    EXPECT_TRUE(t.log.contains(format_text(TXT_GAME_FLOOD_LOG, "bob")));
}

} // namespace

namespace {

TEST(Swap, OnlyPlayersOneToEightCanBeMapped) {
    TestServer t;
    std::vector<std::unique_ptr<ProtocolClient>> clients;
    for (int n = 0; n < 9; ++n) {
        clients.push_back(std::make_unique<ProtocolClient>(2 + n));
        t.log_in(*clients.back(), "p" + std::to_string(n + 1));
    }
    ProtocolClient& owner = *clients.front();
    t.create_game(owner, "Nine");
    t.game_chat(owner, "/jiren 9");
    for (int n = 1; n < 9; ++n) t.join_game(*clients[static_cast<std::size_t>(n)], 0);
    t.game_chat(owner, "/12345");
    Game& game = *t.server.games.at(0);
    // Confirms that the ninth client is in the room and playing, so the refusal below concerns its
    // number and not its absence.
    ASSERT_EQ(game.player_count(), 9);
    ASSERT_EQ(t.user_of(*clients.back())->status, UserStatus::playing);
    owner.receive_all();
    // The first digit asks for player 9 in slot 1 and is skipped, which leaves that entry at 0;
    // the second maps slot 2 to player 2. The map is indexed from zero but holds player numbers
    // from one, and one chat line is sent for the one entry set.
    t.game_chat(owner, "/swap 92");
    EXPECT_EQ(game.input_map[0], 0u) << "player 9 has no entry";
    EXPECT_EQ(game.input_map[1], 2u);
    EXPECT_EQ(chat_lines(owner.receive_with(wire::GAME_CHAT, 1)),
              std::vector<std::string>{format_text(TXT_INPUT_SWAPPED, 2, 2, "p2")});
}

} // namespace

namespace {

TEST(NETSYNC, ASilentReadyPlayerHeldInNetsyncTimesOutAndAGameWithNobodyInPlayWaits) {
    TestServer t;
    ProtocolClient ann(2), cat(4);
    t.log_in(ann, "ann");
    t.log_in(cat, "cat");
    t.create_game(ann, "Room");
    t.game_chat(ann, "/12345");
    t.join_game(cat, 0); // Idle and never ready, but alive
    t.send(ann, wire::READY_TO_PLAY);
    Game& game = *t.server.games.at(0);
    ASSERT_EQ(game.status, GameStatus::netsync);
    cat.receive_all();
    // Beyond the whole resend ladder of a started player and the idle span after it.
    for (int minute = 0; minute < 6; ++minute) {
        // Only the clock moves here; cat's message then makes the server run at the new time. Six
        // steps of 60000 ms bring ann to exactly 360000 ms of silence, which is still allowed, and
        // the next millisecond logs her out.
        t.clock.advance(60000);
        t.send(cat, wire::KEEP_ALIVE);
    }
    ASSERT_NE(t.user_of(ann), nullptr) << "silent for exactly the limit";
    t.advance(1);
    EXPECT_EQ(t.user_of(ann), nullptr);
    EXPECT_TRUE(t.log.contains(format_text(TXT_IDLE_TIMEOUT_LOG, "ann")));
    const auto heard = cat.receive_until([](const auto& messages) {
        return !of_type(messages, wire::USER_QUIT).empty() &&
               !of_type(messages, wire::GAME_STATUS).empty();
    });
    const auto quits = of_type(heard, wire::USER_QUIT);
    ASSERT_EQ(quits.size(), 1u);
    auto fields = quits[0].fields();
    fields.u16();
    EXPECT_EQ(fields.text(), TXT_IDLE_TIMEOUT_QUIT);
    // The room outlives its owner while another member is in it. This is checked before the game
    // reference is used again, since that reference is valid only as long as the room exists.
    ASSERT_EQ(t.server.games.size(), 1u);
    EXPECT_EQ(game.status, GameStatus::wait) << "cat never played: nobody is left in play";
    EXPECT_EQ(of_type(heard, wire::GAME_STATUS).back().payload,
              FieldWriter().u32(0).u8(0).u8(1).u8(8).bytes());
}

} // namespace

// A player of a running game is sent a frame every few milliseconds: a broadcast waits for
// that datagram rather than costing one of its own, but never longer than the hold, and a
// player who leaves still gets what was said to it last.
TEST_F(Play, BroadcastsToARunningGameRideOnItsFramesOrGoOutAfterTheHold) {
    set_up(1, 0, 0);
    start_and_ready();
    drain();
    t.log_in(cat, "cat");
    // The login notice for cat is held for ann. It goes out once both inputs complete a frame, and
    // stands before the frame data.
    EXPECT_TRUE(ann.receive_all().empty()) << "no datagram of its own";
    t.game_data(ann, {0xA1});
    t.game_data(bob, {0xB1});
    settle();
    EXPECT_EQ(types_of(ann.receive_with(wire::GAME_DATA, 1)),
              (std::vector<int>{wire::USER_JOINED, wire::GAME_DATA}));
    drain();

    t.partyline_chat(cat, "hello");
    // No input arrives, so no frame can carry the chat line; it leaves by itself when the hold
    // time is reached, not a millisecond earlier.
    t.advance(broadcast_hold_ms - 1);
    EXPECT_TRUE(bob.receive_all().empty());
    t.advance(1);
    EXPECT_EQ(types_of(bob.receive_at_least(1)), std::vector<int>{wire::PARTYLINE_CHAT});

    t.partyline_chat(cat, "bye");
    ann.receive_all();
    // The quit arrives before the hold for "bye" has passed. Leaving sends out what was held, so
    // ann sees the chat line ahead of her own quit notice although she is no longer a user.
    ann.send_quit("gone");
    t.pump();
    EXPECT_EQ(t.user_of(ann), nullptr);
    // Then what its leaving did to the game it owned.
    const auto last_words = types_of(ann.receive_at_least(2));
    ASSERT_GE(last_words.size(), 2u);
    EXPECT_EQ(last_words[0], wire::PARTYLINE_CHAT);
    EXPECT_EQ(last_words[1], wire::USER_QUIT);
}

// Outside a running game the broadcasts of a pass go out when it ends, together: one
// datagram carries them in the order they were made (with the messages of the two datagrams
// before, so each still travels three times), where a datagram each made a crowd's logins
// cost every idle user a datagram per login.
TEST_F(Play, BroadcastsOfOnePassReachAUserOutsideARunningGameInOneDatagram) {
    set_up(1, 0, 0);
    t.log_in(cat, "cat");
    drain();
    // Both lines are sent before the server runs, so one pass handles them together.
    bob.send(wire::PARTYLINE_CHAT, {}, FieldWriter().text("one"));
    cat.send(wire::PARTYLINE_CHAT, {}, FieldWriter().text("two"));
    ASSERT_EQ(wait_for_sockets(t.server.sockets, 5, 0), 1);
    run_pass(t.server);
    const auto datagram = ann.receive_datagram(1000);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_FALSE(ann.receive_datagram(50).has_value()) << "one datagram for the pass";
    const auto entries = wire::decode_bundle(*datagram);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u + 2u); // the two new, then one from each datagram before
    const auto said = [&](std::size_t i) {
        const auto message = wire::decode_frame((*entries)[i].frame);
        return message ? message->name + ": " + message->fields().text() : "?";
    };
    // Within a datagram the newest message stands first, so cat's later line precedes bob's.
    EXPECT_EQ(said(0), "cat: two");
    EXPECT_EQ(said(1), "bob: one");
    // The sum is an int, so it is cut back to 16 bits to hold when the serial wraps from 65535 to
    // 0.
    EXPECT_EQ((*entries)[0].serial, static_cast<std::uint16_t>((*entries)[1].serial + 1));
}

// Idle users are not in a running game: every broadcast reaches them at once.
TEST_F(Play, BroadcastsToUsersOutsideARunningGameGoOutAtOnce) {
    set_up(1, 0, 0);
    // What counts is whether the game is playing, not whether it has been started: in netsync no
    // frame would come along to carry a held broadcast.
    t.game_chat(ann, "/12345"); // started, but nobody ready: no frames flow yet
    drain();
    t.log_in(cat, "cat");
    EXPECT_EQ(types_of(ann.receive_at_least(1)), std::vector<int>{wire::USER_JOINED});
}
