/*
 * Drives game rooms through a real TestServer: creating, joining, leaving, kicking, refusals and
 * the flood limit on requests to enter a room. Clients send protocol messages, and the tests
 * compare the types, order and payloads that members and outsiders receive with the server's games
 * and users. The Room fixture supplies three logged-in clients with empty queues; tests that need
 * other settings or a new server per case build their own. Game ids count up from 0 on a server
 * and are not used again after a room closes, so the literal ids depend on the order of the
 * creates.
 */
#include "base/format_text.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

// Builds the expected payload of a GAME_STATUS message: a 32-bit id and three single bytes. The
// casts cut larger values, so the arguments must fit in a byte.
Bytes status_of(std::uint32_t game_id, int status, int players, int max_players) {
    return FieldWriter()
        .u32(game_id)
        .u8(static_cast<std::uint8_t>(status))
        .u8(static_cast<std::uint8_t>(players))
        .u8(static_cast<std::uint8_t>(max_players));
}

// Reads the first field as text, which suits game chat. It does not suit a USER_QUIT, whose text
// follows a 16-bit field.
std::string text_of(const wire::Message& message) { return message.fields().text(); }

// GoogleTest makes a new fixture for each test, so every test starts without games and with ann,
// bob and cat logged in.
struct Room : ::testing::Test {
    TestServer t;
    ProtocolClient ann{2}, bob{3}, cat{4};

    void SetUp() override {
        t.log_in(ann, "ann", 1, "Emu32");
        // Differs from the others in letter case alone, which is enough to bring on the mismatch
        // notice when bob joins ann's room.
        t.log_in(bob, "bob", 1, "emu32");
        t.log_in(cat, "cat", 1, "Emu32");
        drain();
    }
    // Call it just before the action under test; otherwise messages of earlier steps end up in the
    // lists compared afterwards.
    void drain() {
        ann.receive_all();
        bob.receive_all();
        cat.receive_all();
    }
    // Looks the user up and dereferences it, so the client must still be logged in.
    std::uint32_t id_of(const ProtocolClient& client) { return t.user_of(client)->id; }
};

// Follows one room from creation to closing. Each step relies on the members and queues the step
// before has left, so the order of the blocks matters.
TEST_F(Room, CreateJoinHandOverAndClose) {
    t.create_game(ann, "Room");
    const auto ann_hears = ann.receive_at_least(3);
    // The creator is told of the new room, then of its own joining, then of the status; an
    // outsider gets no JOIN_GAME.
    ASSERT_EQ(types_of(ann_hears),
              (std::vector<int>{wire::CREATE_GAME, wire::JOIN_GAME, wire::GAME_STATUS}));
    EXPECT_EQ(ann_hears[0].name, "ann");
    EXPECT_EQ(ann_hears[0].payload, FieldWriter().text("Room").text("Emu32").u32(0).bytes());
    EXPECT_EQ(ann_hears[1].payload, FieldWriter()
                                        .u32(0)
                                        .text("ann")
                                        .u32(0)
                                        .u16(static_cast<std::uint16_t>(id_of(ann)))
                                        .u8(1)
                                        .bytes());
    EXPECT_EQ(ann_hears[2].payload, status_of(0, 0, 1, 8));
    EXPECT_EQ(types_of(cat.receive_at_least(2)),
              (std::vector<int>{wire::CREATE_GAME, wire::GAME_STATUS}));
    bob.receive_all();
    EXPECT_TRUE(t.log.contains(format_text(TXT_GAME_CREATED_LOG, "ann", 0, "Room")));

    // bob's emulator differs from the owner's only by letter case: still a mismatch.
    t.join_game(bob, 0);
    const auto bob_hears = bob.receive_at_least(4);
    // The list of players comes before bob's own JOIN_GAME and holds ann alone, so the newcomer is
    // not counted in it.
    ASSERT_EQ(types_of(bob_hears), (std::vector<int>{wire::PLAYER_LIST, wire::JOIN_GAME,
                                                     wire::GAME_STATUS, wire::GAME_CHAT}));
    EXPECT_EQ(bob_hears[0].payload, FieldWriter()
                                        .u32(1)
                                        .text("ann")
                                        .u32(0)
                                        .u16(static_cast<std::uint16_t>(id_of(ann)))
                                        .u8(1)
                                        .bytes());
    EXPECT_EQ(bob_hears[2].payload, status_of(0, 0, 2, 8));
    EXPECT_EQ(bob_hears[3].name, TXT_NOTICE_NAME);
    EXPECT_EQ(text_of(bob_hears[3]), format_text(TXT_EMULATOR_MISMATCH, "bob", "emu32"));
    EXPECT_EQ(types_of(ann.receive_at_least(3)),
              (std::vector<int>{wire::JOIN_GAME, wire::GAME_STATUS, wire::GAME_CHAT}));
    // Cat is outside the room and sees only the changed player count, neither the join nor the
    // notice.
    EXPECT_EQ(types_of(cat.receive_at_least(1)), (std::vector<int>{wire::GAME_STATUS}));

    // Same emulator: no notice.
    t.join_game(cat, 0);
    EXPECT_EQ(types_of(cat.receive_at_least(2)),
              (std::vector<int>{wire::PLAYER_LIST, wire::JOIN_GAME, wire::GAME_STATUS}));
    drain();

    // The owner leaves: the next player takes over and is named.
    t.send(ann, wire::QUIT_GAME);
    EXPECT_EQ(types_of(ann.receive_at_least(2)),
              (std::vector<int>{wire::QUIT_GAME, wire::GAME_STATUS}));
    const auto cat_hears = cat.receive_at_least(3);
    ASSERT_EQ(types_of(cat_hears),
              (std::vector<int>{wire::QUIT_GAME, wire::GAME_CHAT, wire::GAME_STATUS}));
    EXPECT_EQ(cat_hears[0].name, "ann");
    // Ownership passes in the order of joining: bob came before cat. The notice also precedes the
    // status with the new count of 2.
    EXPECT_EQ(text_of(cat_hears[1]), format_text(TXT_NEW_OWNER, "bob"));
    EXPECT_EQ(cat_hears[2].payload, status_of(0, 0, 2, 8));
    ASSERT_EQ(t.server.games.size(), 1u);
    EXPECT_EQ(t.server.games[0]->owner(), t.user_of(bob));
    EXPECT_TRUE(t.log.contains(format_text(TXT_QUIT_GAME_LOG, "ann")));
    drain();

    // A quit from the server takes the user out of its game too; the last one closes it.
    t.send(bob, wire::QUIT_GAME);
    t.send(cat, wire::USER_QUIT, {}, FieldWriter().u16(0).text("bye"));
    const auto ann_sees = ann.receive_at_least(3);
    // Bob's leaving shows as a status to ann, who is outside. Cat's quit then empties the room,
    // which is announced as closed without a further status.
    EXPECT_EQ(types_of(ann_sees),
              (std::vector<int>{wire::GAME_STATUS, wire::USER_QUIT, wire::GAME_CLOSED}));
    EXPECT_EQ(ann_sees.back().payload, FieldWriter().u32(0).bytes());
    EXPECT_TRUE(t.server.games.empty());
    // Bob left the room but not the server, so his user remains and its game pointer must be
    // cleared.
    EXPECT_EQ(t.user_of(bob)->game, nullptr);

    // The next game gets the next id, and a newcomer is told of it at login.
    t.create_game(ann, "Second");
    ProtocolClient dan(5);
    const auto dan_hears = t.log_in(dan, "dan");
    ASSERT_GE(dan_hears.size(), 2u);
    EXPECT_EQ(dan_hears[0].type, wire::SERVER_STATUS);
    auto fields = dan_hears[0].fields();
    // The list covers those logged in before dan; cat has quit, and dan himself is not counted.
    EXPECT_EQ(fields.u32(), 2u); // ann and bob
    EXPECT_EQ(fields.u32(), 1u);
    // The reader has no way to jump, so the fields of both users are read in their wire order to
    // reach the entry of the game.
    for (int user = 0; user < 2; ++user) {
        fields.text();
        fields.u32();
        fields.u8();
        fields.u16();
        fields.u8();
    }
    EXPECT_EQ(fields.text(), "Second");
    EXPECT_EQ(fields.u32(), 1u);
    EXPECT_EQ(fields.text(), "Emu32");
    EXPECT_EQ(fields.text(), "ann");
    // The count of players is sent as text here, unlike the separate bytes in GAME_STATUS.
    EXPECT_EQ(fields.text(), "1/8");
    EXPECT_EQ(fields.u8(), 0);
    EXPECT_EQ(dan_hears[1].type, wire::GAME_STATUS);
    EXPECT_EQ(dan_hears[1].payload, status_of(1, 0, 1, 8));
}

TEST_F(Room, FullAndBannedJoinsAreRefusedToTheJoinerAlone) {
    t.create_game(ann, "Room");
    t.join_game(bob, 0);
    // The reference stays valid because ann never leaves, which keeps the room open for the whole
    // test.
    Game& game = *t.server.games[0];
    // Three kicks ban bob's address from this room (no window by default).
    for (int kick = 0; kick < 3; ++kick) {
        t.send(ann, wire::KICK_USER, {}, FieldWriter().u16(static_cast<std::uint16_t>(id_of(bob))));
        EXPECT_EQ(game.player_count(), 1) << kick;
        t.clock.advance(4000); // clear of the join flood window
        if (kick < 2) t.join_game(bob, 0);
    }
    drain();

    struct Case {
        int max_players;
        const char* notice;
    };
    // Bob is banned in both cases. With 8 places he hears of the ban; with the limit at 1 and ann
    // inside he hears that the room is full, so that reason takes precedence.
    for (const Case& c : {Case{8, TXT_GAME_BANNED}, Case{1, TXT_GAME_FULL}}) {
        game.max_players = c.max_players;
        // Keeps this join out of the flood window of the ones before it, which could otherwise
        // eject bob.
        t.clock.advance(4000);
        t.join_game(bob, 0);
        const auto bob_hears = bob.receive_at_least(2);
        // The refusal reaches the joiner as a quit under its own name and id, followed by the
        // reason; nobody else may hear of it.
        ASSERT_EQ(types_of(bob_hears), (std::vector<int>{wire::QUIT_GAME, wire::GAME_CHAT}))
            << c.notice;
        EXPECT_EQ(bob_hears[0].name, "bob");
        EXPECT_EQ(bob_hears[0].payload,
                  FieldWriter().u16(static_cast<std::uint16_t>(id_of(bob))).bytes());
        EXPECT_EQ(text_of(bob_hears[1]), c.notice);
        EXPECT_TRUE(ann.receive_all().empty());
        EXPECT_TRUE(cat.receive_all().empty());
        EXPECT_EQ(t.user_of(bob)->game, nullptr);
    }
    // Another address may still join.
    game.max_players = 8;
    t.join_game(cat, 0);
    EXPECT_EQ(game.player_count(), 2);
}

TEST_F(Room, KickNeedsTheOwnerAndAnOwnerMayKickItself) {
    t.create_game(ann, "Room");
    t.join_game(bob, 0);
    t.send(bob, wire::KICK_USER, {}, FieldWriter().u16(static_cast<std::uint16_t>(id_of(ann))));
    EXPECT_TRUE(t.log.contains(TXT_KICK_REFUSED_LOG));
    EXPECT_EQ(t.server.games[0]->player_count(), 2);

    // Remembered to prove that the same room lives on after its owner goes, rather than a new one
    // in its place.
    const Game* game = t.server.games[0].get();
    t.send(ann, wire::KICK_USER, {}, FieldWriter().u16(static_cast<std::uint16_t>(id_of(ann))));
    ASSERT_EQ(t.server.games.size(), 1u);
    EXPECT_EQ(t.server.games[0].get(), game);
    EXPECT_EQ(game->owner(), t.user_of(bob));
    // Bob's refused attempt added nothing, so the only entry is ann's, with a single offence.
    ASSERT_EQ(game->banned.size(), 1u);
    EXPECT_EQ(game->banned[0].offences, 1u);
}

TEST_F(Room, LeavingShiftsOnlyTheMappingsOfTheLeaver) {
    t.create_game(ann, "Room");
    t.join_game(bob, 0);
    t.join_game(cat, 0);
    Game& game = *t.server.games[0];
    // Entries name players counted from 1, so these point at bob (2) and cat (3).
    game.input_map[0] = 2;
    game.input_map[1] = 3;
    t.send(bob, wire::QUIT_GAME);
    // After bob quits, the entry that named player 2 drops to 1, while the one that named 3 keeps
    // its value.
    EXPECT_EQ(game.input_map[0], 1u);
    EXPECT_EQ(game.input_map[1], 3u);
}

TEST_F(Room, ANewCreateOrJoinFirstLeavesTheEarlierGame) {
    t.create_game(ann, "First");
    t.join_game(bob, 0);
    t.create_game(bob, "Second");
    ASSERT_EQ(t.server.games.size(), 2u);
    EXPECT_EQ(t.server.games[0]->player_count(), 1);
    EXPECT_EQ(t.user_of(bob)->game, t.server.games[1].get());
    // Joining another game leaves the earlier one, which closes when it empties.
    drain();
    // Bob was alone in "Second", so his move closes it and "First" is the only game left. Cat, an
    // outsider, hears of the closing before the new status of the room he joined.
    t.join_game(bob, 0);
    EXPECT_EQ(t.server.games.size(), 1u);
    EXPECT_EQ(t.user_of(bob)->game, t.server.games[0].get());
    EXPECT_EQ(types_of(cat.receive_at_least(2)),
              (std::vector<int>{wire::GAME_CLOSED, wire::GAME_STATUS}));
}

TEST(JoinFlood, CreatesAndJoinsShareOneWindow) {
    struct Case {
        // A user is thrown out on reaching the limit: with 5, four requests pass and the fifth
        // ejects. Unlike the chat limits, 0 does not switch the check off; the first request
        // already ejects.
        int limit;
        int requests; // alternating creates and joins, 500 ms apart
        bool thrown_out;
    };
    for (const Case& c :
         {Case{1, 1, true}, Case{5, 4, false}, Case{5, 5, true}, Case{0, 1, true}}) {
        Settings settings;
        settings.join_flood_msg_nb = c.limit;
        TestServer t(settings);
        ProtocolClient ann(2), bob(3);
        t.log_in(ann, "ann");
        t.log_in(bob, "bob");
        ann.receive_all();
        for (int r = 0; r < c.requests; ++r) {
            if (r % 2 == 0)
                t.create_game(ann, "Room");
            else
                t.join_game(ann, t.server.next_game_id - 1);
            t.clock.advance(500);
        }
        EXPECT_EQ(t.user_of(ann) == nullptr, c.thrown_out) << c.limit << "/" << c.requests;
        if (!c.thrown_out) continue;
        const auto bob_hears = bob.receive_with(wire::USER_QUIT, 1);
        // A join names the room ann is in, which it stays in; GAME_CLOSED follows the quit.
        const auto quit = std::find_if(bob_hears.begin(), bob_hears.end(),
                                       [](const auto& m) { return m.type == wire::USER_QUIT; });
        ASSERT_NE(quit, bob_hears.end());
        auto fields = quit->fields();
        fields.u16();
        EXPECT_EQ(fields.text(), TXT_JOIN_FLOOD_QUIT);
        EXPECT_TRUE(t.log.contains(format_text(TXT_JOIN_FLOOD_LOG, "ann")));
        EXPECT_EQ(t.server.ip_records.size(), 1u);
        EXPECT_TRUE(t.server.games.empty()) << "the game of the ejected user closed";
    }
}

} // namespace

namespace {

// Covers an owner with company, a plain member and an owner alone. Leaving first and joining again
// would hand over the first room and close the last one, so the request must be recognised before
// anything is left.
TEST_F(Room, AJoinOfTheCurrentRoomChangesNothing) {
    t.create_game(ann, "Two");
    t.join_game(bob, 0);
    t.create_game(cat, "Alone");
    drain();
    for (ProtocolClient* client : {&ann, &bob, &cat}) {
        // Cat's room was created second and so has id 1; ann and bob share room 0.
        const std::uint32_t id = client == &cat ? 1 : 0;
        t.join_game(*client, id);
        ASSERT_EQ(t.server.games.size(), 2u) << "no room closes";
        ASSERT_NE(t.user_of(*client)->game, nullptr);
        EXPECT_EQ(t.user_of(*client)->game->id, id);
    }
    EXPECT_EQ(t.server.games[0]->owner(), t.user_of(ann)) << "no hand-over";
    EXPECT_EQ(t.server.games[0]->player_count(), 2);
    EXPECT_TRUE(ann.receive_all().empty());
    EXPECT_TRUE(bob.receive_all().empty());
    EXPECT_TRUE(cat.receive_all().empty());
}

// Entry must be decided before the earlier room is given up: a joiner who is turned away still has
// its old room and still owns it.
TEST_F(Room, ARefusedJoinKeepsTheEarlierRoom) {
    struct Case {
        bool full;
        const char* notice;
    };
    for (const Case& c : {Case{true, TXT_GAME_FULL}, Case{false, TXT_GAME_BANNED}}) {
        TestServer server;
        ProtocolClient owner(2), other(3), joiner(4);
        server.log_in(owner, "bob", 1);
        server.log_in(other, "cat", 1);
        server.log_in(joiner, "ann", 1);
        server.create_game(owner, "Theirs");
        if (c.full) {
            server.join_game(other, 0);
            // Lowered after two players are in, so the room is full at exactly 2 of 2.
            server.server.games[0]->max_players = 2;
        } else {
            // The joiner has to be inside to be banned: it becomes player 2, the number the
            // owner's command names.
            server.join_game(joiner, 0);
            server.game_chat(owner, "/fei 2");
        }
        server.create_game(joiner, "Mine");
        joiner.receive_all();
        server.join_game(joiner, 0);
        const auto heard = joiner.receive_with(wire::GAME_CHAT, 1);
        // QUIT_GAME is part of the refusal here and does not mean that the joiner left "Mine", as
        // the checks below show.
        ASSERT_EQ(types_of(heard), (std::vector<int>{wire::QUIT_GAME, wire::GAME_CHAT}))
            << c.notice;
        EXPECT_EQ(text_of(heard[1]), c.notice);
        ASSERT_NE(server.user_of(joiner)->game, nullptr) << c.notice;
        EXPECT_EQ(server.user_of(joiner)->game->id, 1u) << c.notice;
        EXPECT_EQ(server.server.games[1]->owner(), server.user_of(joiner)) << c.notice;
    }
}

} // namespace
