/*
 * Checks the layout of protocol messages in both directions, against bytes written out by hand.
 * For building, a `make_` function's message is turned into a frame and compared whole with the
 * expected bytes. For reading, `parsed` makes a message of a hand-made frame, and the `read_`
 * functions take its fields in wire order. Reading consumes the message, so the order of calls
 * matters and the length left over shows what was skipped. Numbers lie with their low byte first,
 * and texts end with a zero byte.
 */
#include "session/catalogue.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "support/raw_peer.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Copies the frame out into a `Bytes`, so that it outlives the local `Frame` and can be compared
// in one step.
Bytes frame_of(const Message& message) {
    const Frame frame{message};
    return Bytes(frame.data(), frame.data() + frame.size());
}

// Takes ints so that literals such as 0xFF or 'x' need no cast. Each is cut to its low 8 bits, so
// a wider number has to be given byte by byte: 300 is 0x2C, 0x01.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The left side is taken by value and extended, so a chain of pieces builds up one frame without
// changing any of them.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds the closing zero, so an empty text is one zero byte. Where a test needs a text without its
// end, it uses `bytes` or a plain `Bytes` instead.
Bytes text(std::string_view s) {
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// The message is made by a function, so that building it happens inside the loop, next to its
// check, and a failure is reported under `what`.
struct BuildCase {
    const char* what;
    std::function<Message()> build;
    Bytes frame;
};

// The byte after the type starts a text that ends with a zero; where a message names nobody, that
// is the single 0 seen as the second byte.
TEST(Catalogue, BuildsEveryServerMessageInWireLayout) {
    // The values are chosen to show width and order: the ping 0x01020304 travels as 4, 3, 2, 1,
    // while the id 0x12345 loses its top bits and travels as 0x45, 0x23.
    const StatusUserEntry users[] = {{"ann", 0x01020304, UserStatus::idle, 0x12345, 4}};
    const StatusGameEntry games[] = {{"kof", 7, "Emu", "ann", 2, 8, GameStatus::wait}};
    const PlayerEntry players[] = {{"bob", 50, 3, 6}, {"cy", 9, 0x10004, 1}};
    const std::uint8_t input[] = {0xAA, 0xBB, 0xCC};
    const BuildCase cases[] = {
        // User ids travel as their low 16 bits.
        {"user quit", [] { return make_user_quit(0x10002, "ann", "bye"); },
         bytes({0x01}) + text("ann") + bytes({0x02, 0x00}) + text("bye")},
        {"user joined", [] { return make_user_joined(5, "ann", 300, 4); },
         bytes({0x02}) + text("ann") + bytes({5, 0, 0x2C, 0x01, 0, 0, 4})},
        {"server status", [&] { return make_server_status(users, games); },
         bytes({0x04, 0, 1, 0, 0, 0, 1, 0, 0, 0}) + text("ann") +
             bytes({4, 3, 2, 1, 1, 0x45, 0x23, 4}) + text("kof") + bytes({7, 0, 0, 0}) +
             text("Emu") + text("ann") + text("2/8") + bytes({0})},
        {"ping probe", [] { return make_ping_probe(); },
         bytes({0x05, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})},
        {"partyline chat", [] { return make_partyline_chat("ann", "hi"); },
         bytes({0x07}) + text("ann") + text("hi")},
        {"game chat", [] { return make_game_chat("ann", "gg"); },
         bytes({0x08}) + text("ann") + text("gg")},
        {"create game", [] { return make_create_game("ann", "kof", "Emu", 0x01020304); },
         bytes({0x0A}) + text("ann") + text("kof") + text("Emu") + bytes({4, 3, 2, 1})},
        {"quit game", [] { return make_quit_game("ann", 0x10009); },
         bytes({0x0B}) + text("ann") + bytes({9, 0})},
        {"join game", [] { return make_join_game(7, "bob", 50, 3, 6); },
         bytes({0x0C, 0, 7, 0, 0, 0}) + text("bob") + bytes({50, 0, 0, 0, 3, 0, 6})},
        {"player list", [&] { return make_player_list(players); },
         bytes({0x0D, 0, 2, 0, 0, 0}) + text("bob") + bytes({50, 0, 0, 0, 3, 0, 6}) + text("cy") +
             bytes({9, 0, 0, 0, 4, 0, 1})},
        {"game status", [] { return make_game_status(7, GameStatus::playing, 3, 8); },
         bytes({0x0E, 0, 7, 0, 0, 0, 2, 3, 8})},
        {"game closed", [] { return make_game_closed(7); }, bytes({0x10, 0, 7, 0, 0, 0})},
        {"start game", [] { return make_start_game(0x0102, 2, 3); }, bytes({0x11, 0, 2, 1, 2, 3})},
        {"game data", [&] { return make_game_data(input); },
         bytes({0x12, 0, 3, 0, 0xAA, 0xBB, 0xCC})},
        {"game cache", [] { return make_game_cache(200); }, bytes({0x13, 0, 200})},
        {"drop game", [] { return make_drop_game("ann", 2); },
         bytes({0x14}) + text("ann") + bytes({2})},
        {"ready to play", [] { return make_ready_to_play(); }, bytes({0x15, 0})},
        {"login refused", [] { return make_login_refused(0x10001, "ann", "no"); },
         bytes({0x16}) + text("ann") + bytes({1, 0}) + text("no")},
        {"server message", [] { return make_server_message("motd"); },
         bytes({0x17}) + text(TXT_NOTICE_NAME) + text("motd")},
    };
    for (const BuildCase& c : cases) EXPECT_EQ(frame_of(c.build()), c.frame) << c.what;
}

// A list too long for one frame keeps whole entries, users first, and counts only those;
// the frame leaves room for the bundle around it within a 32767-byte datagram.
TEST(Catalogue, ServerStatusTooLongForOneFrameListsOnlyWholeEntries) {
    // The names have the lengths that give the sizes noted below. A user takes 32 + 4 + 1 + 2 + 1
    // = 40 bytes; a game takes 128 + 4 + 128 + 32 for id and names, 4 for "2/8" with its zero and
    // 1 for the status, 297 in all.
    const std::string user_name(31, 'u'), game_name(127, 'g'), emulator(127, 'e'), owner(31, 'o');
    const StatusUserEntry user{user_name, 1, UserStatus::idle, 2, 3};                  // 40 bytes
    const StatusGameEntry game{game_name, 7, emulator, owner, 2, 8, GameStatus::wait}; // 297

    // A frame may have 32767 - 5 = 32762 bytes, of which 10 go to the type, the empty text and the
    // two counts. The 32752 left hold 818 users, and the 32 bytes over are too few for a game.
    // After 10 users, 32352 bytes hold 108 games; with no users there is room for 110.
    const struct {
        std::size_t users, games, users_listed, games_listed;
    } cases[] = {
        {2, 3, 2, 3},
        {1000, 1, 818, 0},
        {10, 200, 10, 108},
        {0, 200, 0, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.users << " users, " << c.games << " games");
        const std::vector<StatusUserEntry> users(c.users, user);
        const std::vector<StatusGameEntry> games(c.games, game);
        Message message = make_server_status(users, games);
        // One bundle entry adds a count byte, a serial and a length.
        EXPECT_LE(frame_of(message).size() + 5, 32767u);
        // Taking the two counts shortens the message, so the frame is measured before this, and
        // what `length` gives afterwards is the entries alone. A count that didn't match the
        // entries would show up there.
        EXPECT_EQ(message.take_u32(), c.users_listed);
        EXPECT_EQ(message.take_u32(), c.games_listed);
        EXPECT_EQ(message.length(), c.users_listed * 40 + c.games_listed * 297);
    }
}

// The clock and the log serve the call to `parse` alone and end with this function. A test that
// wants to see what was logged can't use it.
Message parsed(const Bytes& frame) {
    ManualClock clock;
    CaptureLog log{clock};
    Message message;
    message.parse(frame.data(), frame.size(), log);
    return message;
}

// The types 1, 2 and 6 come through as sent, while 0, 7 and 255 become 3, as does a missing one. A
// name of 31 bytes is kept whole.
TEST(Catalogue, UserInfoKeepsLimitsAndFoldsBadConnectionTypes) {
    struct Case {
        Bytes frame;
        std::string name, emulator;
        int conn_type;
    };
    // At 140 bytes this runs past the limit of 127. The byte read as the type is then another 'e',
    // which is 101 and so becomes 3. The last case puts a 2 in that place, after the dropped 'x',
    // and gets 2 back, which pins down the position.
    const std::string long_emulator(140, 'e');
    const Case cases[] = {
        {bytes({0x03}) + text("ann") + text("Emu32") + bytes({6}), "ann", "Emu32", 6},
        {bytes({0x03}) + text("ann") + text("Emu32") + bytes({0}), "ann", "Emu32", 3},
        {bytes({0x03}) + text("ann") + text("Emu32") + bytes({7}), "ann", "Emu32", 3},
        {bytes({0x03}) + text("ann") + text("Emu32") + bytes({0xFF}), "ann", "Emu32", 3},
        // Nothing after the emulator: the type reads as zero.
        {bytes({0x03}) + text("ann") + text("Emu32"), "ann", "Emu32", 3},
        {bytes({0x03, 0}), "", "", 3},
        {bytes({0x03}) + text(std::string(31, 'n')) + text("E") + bytes({1}), std::string(31, 'n'),
         "E", 1},
        // 127 bytes kept, one dropped, and the next byte of the long text is the type.
        {bytes({0x03}) + text("ann") + Bytes(long_emulator.begin(), long_emulator.end()) +
             bytes({0}),
         "ann", long_emulator.substr(0, 127), 3},
        {bytes({0x03}) + text("ann") + Bytes(127, 'e') + bytes({'x', 2, 0}), "ann",
         std::string(127, 'e'), 2},
    };
    for (const Case& c : cases) {
        Message message = parsed(c.frame);
        ASSERT_EQ(message.type, wire_code(MessageType::USER_INFO));
        const UserInfoFields info = read_user_info(message);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.emulator, c.emulator);
        EXPECT_EQ(info.conn_type, c.conn_type);
    }
}

// The first zero byte decides. At the very end the text is terminated, earlier it is early
// terminated, and without one it is unterminated. An empty payload therefore counts as
// unterminated, and two zeros as early terminated.
TEST(Catalogue, TextShapeTellsUnterminatedAndEarlyTerminatedTexts) {
    struct Case {
        Bytes payload;
        TextShape shape;
    };
    const Case cases[] = {
        {text("bye"), TextShape::terminated},
        {text(""), TextShape::terminated},
        {{}, TextShape::unterminated},
        {bytes({'b', 'y', 'e'}), TextShape::unterminated},
        {text("bye") + bytes({'x'}), TextShape::early_terminated},
        {text("") + text(""), TextShape::early_terminated},
    };
    for (const Case& c : cases) {
        // The type and an empty name come before the payload, so the shape is judged on what
        // follows them.
        Message message = parsed(bytes({0x01, 0}) + c.payload);
        EXPECT_EQ(text_shape(message), c.shape) << c.payload.size();
    }
}

TEST(Catalogue, QuitTextIsCutAtItsLimit) {
    Message message = parsed(bytes({0x01, 0, 1, 0}) + text(std::string(200, 'q')));
    // The id has to be passed over first, or its two bytes would be read as the start of the text.
    // Of the 200 letters sent, 127 are kept.
    skip_quit_header(message);
    EXPECT_EQ(read_quit_text(message), std::string(127, 'q'));
}

// Each frame carries more than the server uses. The remaining length of 0 proves that the ignored
// fields were taken off as well, not just left behind.
TEST(Catalogue, GameRequestsSkipTheirIgnoredFields) {
    Message create = parsed(bytes({0x0A, 0}) + text("kof") + text("ignored") + bytes({1, 2, 3, 4}));
    EXPECT_EQ(read_create_game(create), "kof");
    EXPECT_EQ(create.length(), 0u);

    // The game id has four bytes with the low one first, so 9, 0, 0, 1 reads as 0x01000009. The
    // kick further down has a user id of two bytes.
    Message join = parsed(bytes({0x0C, 0, 9, 0, 0, 1}) + text("x") + bytes({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(read_join_game(join), 0x01000009u);
    EXPECT_EQ(join.length(), 0u);

    Message kick = parsed(bytes({0x0F, 0, 0x34, 0x12}));
    EXPECT_EQ(read_kick_user(kick), 0x1234);

    Message cache = parsed(bytes({0x13, 0, 77}));
    EXPECT_EQ(read_game_cache(cache), 77);
}

TEST(Catalogue, ShortPayloadsReadAsZerosAndEmptyTexts) {
    // One of the id's four bytes is there, and the missing ones count as zeros, which gives 5.
    Message join = parsed(bytes({0x0C, 0, 5}));
    EXPECT_EQ(read_join_game(join), 5u);
    Message kick = parsed(bytes({0x0F, 0}));
    EXPECT_EQ(read_kick_user(kick), 0);
    Message create = parsed(bytes({0x0A, 0}));
    EXPECT_EQ(read_create_game(create), "");
    // A data length beyond the bytes present is limited to them.
    Message data = parsed(bytes({0x12, 0, 10, 0, 1, 2}));
    const GameDataFields short_fields = read_game_data_fields(data);
    EXPECT_EQ(short_fields.input, bytes({1, 2}));
    EXPECT_EQ(short_fields.claimed_length, 10) << "the length is kept as sent";
    // Here the claim is shorter than the data: two bytes are taken as input, and the third is left
    // out.
    Message exact = parsed(bytes({0x12, 0, 2, 0, 1, 2, 3}));
    const GameDataFields exact_fields = read_game_data_fields(exact);
    EXPECT_EQ(exact_fields.input, bytes({1, 2}));
    EXPECT_EQ(exact_fields.claimed_length, 2);
}

} // namespace
