/*
 * Checks how chat text is parsed, obeyed, relayed and limited. The first test calls match_command
 * directly on single lines; the others seat clients in a room on a TestServer, send chat as one of
 * them, and compare what a listener received with the state left on the server. Messages from the
 * setup are drained from the listener or filtered out by type, so that an expected list holds only
 * the effect of the line under test. Table tests build a new server for each row, so no ban, lag
 * figure or flood count carries over.
 */
#include "base/format_text.h"
#include "session/catalogue.h"
#include "session/commands.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

// The rows pin the edges of the parser. The command word matches in any letter case and may run on
// into other letters, so "/swapresetting" still resets. A word that takes a number needs something
// after its separator: "/jiren " is no command, while "/jiren  " is one with argument 0. A number
// stops at the first character that is no digit, so "+6x" gives 6, and one too large for an int is
// held at 2147483647.
TEST(CommandMatching, WordCaseWhitespaceSignAndDigits) {
    struct Case {
        const char* text;
        OwnerCommand command;
        int argument;
        // Slots that are not filled stay 0, which is why {} stands for no digits. Spaces between
        // digits are skipped, a letter ends the list ("9a1" gives just 9), and a ninth digit is
        // dropped.
        std::array<int, 8> digits;
    };
    using C = OwnerCommand;
    const Case cases[] = {
        {"/JIREN 4", C::set_max_players, 4, {}},
        {"/jiren  \t+6x", C::set_max_players, 6, {}},
        {"/jiren", C::none, 0, {}},
        {"/jiren4", C::none, 0, {}},
        {"/jiren ", C::none, 0, {}},
        {"/jiren  ", C::set_max_players, 0, {}},
        {"/fei -3", C::ban_player, -3, {}},
        {"/kick x", C::kick_player, 0, {}},
        {"/kick 99999999999999", C::kick_player, 2147483647, {}},
        {"/swap 21", C::swap_inputs, 0, {2, 1}},
        {"/swap 2 1", C::swap_inputs, 0, {2, 1}},
        {"/Swap 123456789", C::swap_inputs, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"/swap 9a1", C::swap_inputs, 0, {9}},
        {"/swapreset", C::reset_inputs, 0, {}},
        {"/swapresetting", C::reset_inputs, 0, {}},
        {"/banresetxyz", C::clear_bans, 0, {}},
        {"/DiaoZhen", C::reset_lag, 0, {}},
        {"/dzbgaos", C::report_lag, 0, {}},
        {"/12345678", C::start, 0, {}},
        {"/1234", C::none, 0, {}},
        {"hello /12345", C::none, 0, {}},
    };
    for (const Case& c : cases) {
        // All three results are compared in every row, so a row also proves that the fields its
        // command does not use keep their defaults.
        const OwnerCommandLine line = match_command(c.text);
        EXPECT_EQ(line.command, c.command) << c.text;
        EXPECT_EQ(line.argument, c.argument) << c.text;
        EXPECT_EQ(line.swap_digits, c.digits) << c.text;
    }
}

struct ChatLine {
    std::string name, text;
    // Lets EXPECT_EQ compare whole vectors of lines, order and length included.
    bool operator==(const ChatLine&) const = default;
};
// GoogleTest finds this operator through the type's namespace and prints readable lines on a
// failure instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ChatLine& line) {
    return out << line.name << ": " << line.text;
}

// Keeps the order of arrival and drops messages of other types, so an empty result means that no
// game chat came, not that nothing came.
std::vector<ChatLine> chat_of(const std::vector<wire::Message>& messages) {
    std::vector<ChatLine> lines;
    for (const auto& message : messages)
        if (message.type == wire::GAME_CHAT)
            lines.push_back({message.name, message.fields().text()});
    return lines;
}

// Logs every player in; the first creates "Room" and the others join it, in order.
void seat_in_room(TestServer& t,
                  std::initializer_list<std::pair<ProtocolClient*, const char*>> players) {
    // Everyone is logged in before the room exists. The joins name game 0, the id of the first
    // game a server creates, so this helper needs a server that has had no game yet.
    for (const auto& [client, name] : players) t.log_in(*client, name);
    bool first = true;
    for (const auto& [client, name] : players) {
        if (first)
            t.create_game(*client, "Room");
        else
            t.join_game(*client, 0);
        first = false;
    }
}

// Ann owns the room, bob is player 2 and cat is player 3; the limit starts at 8 players. A refused
// command from the owner is silent, whereas the same kind of line from bob is relayed as plain
// chat and changes nothing.
TEST(OwnerCommands, EffectAndReplyInAGameOfThree) {
    struct Case {
        bool from_owner;
        const char* text;
        // Left empty, it demands that ann hears no chat at all, which is how the refused commands
        // are told from the obeyed ones.
        std::vector<ChatLine> ann_hears;
        int players;     // afterwards
        int max_players; // afterwards
        // Counts the one entry put on the list beforehand: 1 means untouched, 2 that the command
        // added an entry, 0 that it cleared the list.
        std::size_t banned;
    };
    const std::string notice = TXT_NOTICE_NAME;
    const Case cases[] = {
        {true, "/jiren 3", {{notice, format_text(TXT_MAX_PLAYERS_CHANGED, 3)}}, 3, 3, 1},
        {true, "/jiren 2", {}, 3, 8, 1},
        {true, "/jiren 32", {{notice, format_text(TXT_MAX_PLAYERS_CHANGED, 32)}}, 3, 32, 1},
        {true, "/jiren 33", {}, 3, 8, 1},
        {true, "/jiren 8", {}, 3, 8, 1},
        {true, "/jiren", {{"ann", "/jiren"}}, 3, 8, 1},
        {false, "/jiren 5", {{"bob", "/jiren 5"}}, 3, 8, 1},
        {true, "/fei 1", {}, 3, 8, 1},
        {true, "/fei 4", {}, 3, 8, 1},
        {true, "/fei 2", {{notice, format_text(TXT_PLAYER_BANNED, 2, "bob")}}, 2, 8, 2},
        {true, "/kick 1", {}, 3, 8, 1},
        {true, "/kick 3", {}, 2, 8, 2},
        {true, "/banreset", {{notice, TXT_BANS_CLEARED}}, 3, 8, 0},
        {true, "/swapreset", {{notice, TXT_INPUTS_RESET}}, 3, 8, 1},
        {true, "/diaozhen", {{notice, TXT_LAG_RESET}}, 3, 8, 1},
        {true,
         "/dzbgaos",
         {{TXT_LAG_REPORT_NAME, format_text(TXT_LAG_EXCESS_LEAD, 2, "bob", 50.0)},
          {TXT_LAG_REPORT_NAME, TXT_LAG_SECONDS_NO_LEAD}},
         3,
         8,
         1},
        {true, "/swap 2", {}, 3, 8, 1}, // bob is not playing
    };
    for (const Case& c : cases) {
        TestServer t;
        ProtocolClient ann(2), bob(3), cat(4);
        seat_in_room(t, {{&ann, "ann"}, {&bob, "bob"}, {&cat, "cat"}});
        Game& game = *t.server.games[0];
        // One address already on the room's list, for the rows that change it.
        ban_from_game(game.banned, 0x01020304u, t.clock.uptime_ms());
        // Gives /swapreset a mapping to clear; with the map already at zero the check below would
        // pass without the command doing anything.
        game.input_map[0] = 2;
        // Feeds the lag commands. The report must show this 50 as 50.0 for bob, and /diaozhen must
        // bring it back to 0.
        t.user_of(bob)->lag.lag_excess = 50;
        t.user_of(bob)->lag.lag_ticks = 60;
        // With no seconds counted, the last line of the report is the one that names no leader.
        t.user_of(bob)->lag.lag_seconds = 0;
        // Ann and cat are drained because their messages are compared below; the joins have left
        // some waiting.
        ann.receive_all();
        cat.receive_all();

        t.game_chat(c.from_owner ? ann : bob, c.text);
        // Silence has no message to wait for, so those rows take whatever has arrived; the others
        // wait for the expected number of chat lines.
        const auto heard = c.ann_hears.empty()
                               ? ann.receive_all()
                               : ann.receive_with(wire::GAME_CHAT, c.ann_hears.size());
        EXPECT_EQ(chat_of(heard), c.ann_hears) << c.text;
        EXPECT_EQ(game.player_count(), c.players) << c.text;
        EXPECT_EQ(game.max_players, c.max_players) << c.text;
        EXPECT_EQ(game.banned.size(), c.banned) << c.text;
        const std::string text = c.text;
        // Picks the rows in which the limit really changed, to 3 or 32. Cat, who sent nothing,
        // must get the new status before the notice that announces it.
        if (text.starts_with("/jiren") && c.max_players != 8) {
            EXPECT_EQ(types_of(cat.receive_at_least(2)),
                      (std::vector<int>{wire::GAME_STATUS, wire::GAME_CHAT}));
        }
        if (text == "/swapreset") {
            EXPECT_EQ(game.input_map[0], 0u);
        }
        if (text == "/diaozhen") {
            EXPECT_EQ(t.user_of(bob)->lag.lag_excess, 0u);
        }
        if (text == "/fei 2") {
            // The ban removes bob from the game but not from the server, so his user still exists
            // here to give its address key.
            EXPECT_TRUE(is_banned_from_game(game.banned, t.user_of(bob)->address_key()));
            EXPECT_EQ(t.user_of(bob)->game, nullptr);
        }
        if (text == "/kick 3") {
            // The entry made in the setup is older, so the kick's own entry is the last; a single
            // kick counts as one offence.
            EXPECT_EQ(game.banned.back().offences, 1u);
        }
    }
}

TEST(OwnerCommands, DropReportNamesTheLaggingPlayer) {
    TestServer t;
    ProtocolClient ann(2), bob(3);
    seat_in_room(t, {{&ann, "ann"}, {&bob, "bob"}});
    // Replaces all of bob's figures at once. The 120 returns as 120.0 in the first line, and the
    // expected wait of 25 is 1500 / 60.
    t.user_of(bob)->lag = LagStats{false, false, 60, 0, 1500, 120, 1, 0};
    ann.receive_all();
    t.game_chat(ann, "/dzbgaos");
    const std::string report = TXT_LAG_REPORT_NAME;
    // Read from bob although ann asked: the report goes to the room, not just to the one who typed
    // the command.
    EXPECT_EQ(chat_of(bob.receive_with(wire::GAME_CHAT, 3)),
              (std::vector<ChatLine>{{report, format_text(TXT_LAG_EXCESS_LEAD, 2, "bob", 120.0)},
                                     {report, format_text(TXT_LAG_WAIT_LEAD, 2, "bob", 25u)},
                                     {report, format_text(TXT_LAG_SECONDS_LEAD, 2, "bob")}}));
}

TEST(ChatFlood, LimitsAndWindowsOfBothChats) {
    struct Case {
        bool in_game;
        // Reaching the limit is enough, so 1 ejects on the first line; 0 switches the check off,
        // and twelve lines at the same instant pass.
        int limit;
        int lines;
        tick_ms spacing_ms;
        bool ejected;
        const char* line = "hi"; // in a game, a command makes ann the owner
    };
    const Case cases[] = {
        {false, 5, 5, 500, true},
        {false, 5, 5, 1000, false},
        {false, 0, 12, 0, false},
        {false, 1, 1, 0, true},
        {true, 5, 5, 500, true},
        {true, 5, 5, 1000, false},
        {true, 0, 12, 0, false},
        {true, 1, 1, 0, true},
        {true, 5, 5, 500, true, "/banreset"},
        {true, 5, 4, 500, false, "/banreset"},
    };
    for (const Case& c : cases) {
        Settings settings;
        // Both chats get the same limit; the row's in_game then decides which one is exercised.
        settings.flood_msg_nb = c.limit;
        settings.game_flood_msg_nb = c.limit;
        TestServer t(settings);
        ProtocolClient ann(2), bob(3);
        // A command needs ann to own the room.
        if (c.line[0] == '/')
            seat_in_room(t, {{&ann, "ann"}, {&bob, "bob"}});
        else
            seat_in_room(t, {{&bob, "bob"}, {&ann, "ann"}});
        bob.receive_all();
        for (int line = 0; line < c.lines; ++line) {
            if (c.in_game)
                t.game_chat(ann, c.line);
            else
                t.partyline_chat(ann, "hi");
            // The clock moves only here, so the spacing between lines is exact and does not depend
            // on how fast the test runs.
            t.clock.advance(c.spacing_ms);
        }
        const std::string label = std::string(c.in_game ? "game " : "partyline ") + c.line + " " +
                                  std::to_string(c.limit) + "/" + std::to_string(c.spacing_ms);
        EXPECT_EQ(t.user_of(ann) == nullptr, c.ejected) << label;
        const int chat_type = c.in_game ? wire::GAME_CHAT : wire::PARTYLINE_CHAT;
        // The notice of the ejection comes after every relayed line.
        const auto bob_hears = c.ejected
                                   ? bob.receive_with(wire::USER_QUIT, 1)
                                   : bob.receive_with(chat_type, static_cast<std::size_t>(c.lines));
        int relayed = 0;
        // Lines (or command replies) heard before the ejection; a hand-over notice may follow.
        for (const auto& message : bob_hears) {
            // Counting must stop here: when ann owned the room, the notice that bob takes over is
            // game chat too and would add one to the count.
            if (message.type == wire::USER_QUIT) break;
            relayed += message.type == chat_type;
        }
        EXPECT_EQ(relayed, c.lines) << label << ": the line at the limit is relayed first";
        if (!c.ejected) continue;
        ASSERT_FALSE(bob_hears.empty());
        wire::Message quit;
        // In a game the ejected user also leaves it: QUIT_GAME and GAME_STATUS follow.
        for (const auto& message : bob_hears)
            if (message.type == wire::USER_QUIT) quit = message;
        auto fields = quit.fields();
        // The reason comes after a 16-bit field, which has to be read first to reach it.
        fields.u16();
        EXPECT_EQ(fields.text(), c.in_game ? TXT_GAME_FLOOD_QUIT : TXT_PARTYLINE_FLOOD_QUIT)
            << label;
        // The ejection leaves exactly one record, and bob remains alone in the room whether or not
        // ann had owned it.
        EXPECT_EQ(t.server.ip_records.size(), 1u) << label;
        EXPECT_EQ(t.server.games[0]->player_count(), 1) << label;
    }
}

// The first zero ends a line. Bytes after it are dropped and the rest is relayed; a line with no
// zero ejects its sender.
TEST(ChatText, UnterminatedLinesEjectAndEarlyTerminatedAreCut) {
    TestServer t;
    ProtocolClient ann(2), bob(3);
    seat_in_room(t, {{&ann, "ann"}, {&bob, "bob"}});
    ann.receive_all();

    t.send(bob, wire::GAME_CHAT, {}, FieldWriter().text("hi").raw("junk"));
    EXPECT_EQ(chat_of(ann.receive_with(wire::GAME_CHAT, 1)),
              (std::vector<ChatLine>{{"bob", "hi"}}));
    EXPECT_TRUE(t.log.contains(format_text(TXT_GAME_CHAT_TRUNCATED_LOG, "bob")));

    t.send(bob, wire::PARTYLINE_CHAT, {}, FieldWriter().text("yo").raw("x"));
    const auto relayed = ann.receive_at_least(1);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].name, "bob");
    // Comparing the raw payload proves that the stray byte was not passed on, which reading the
    // text alone would not show.
    EXPECT_EQ(relayed[0].payload, FieldWriter().text("yo").bytes());

    // An empty payload has no zero in it, so it counts as unterminated.
    t.send(bob, wire::PARTYLINE_CHAT);
    EXPECT_EQ(t.user_of(bob), nullptr);
    const auto heard = ann.receive_at_least(3);
    // Bob did not own the room, so ann sees him quit the server, then the game, then the new
    // status, with no notice of a hand-over.
    ASSERT_EQ(types_of(heard),
              (std::vector<int>{wire::USER_QUIT, wire::QUIT_GAME, wire::GAME_STATUS}));
    auto fields = heard[0].fields();
    fields.u16();
    EXPECT_EQ(fields.text(), TXT_CHAT_UNTERMINATED);
    EXPECT_TRUE(t.log.contains(format_text(TXT_PARTYLINE_UNTERMINATED_LOG, "bob")));
    EXPECT_EQ(t.server.ip_records.size(), 1u);
}

// A line is at most chat_text_size bytes with its zero; one whose zero comes later is
// taken as having none, so that no relayed line comes near the size of a datagram.
TEST(ChatText, ALineWhoseZeroComesTooLateIsUnterminated) {
    struct Case {
        bool in_game;
        // Length without the zero: chat_text_size - 1 characters and the zero fill the limit
        // exactly, one more character pushes the zero past it.
        std::size_t length;
        bool ejected;
    };
    const Case cases[] = {
        {false, chat_text_size - 1, false},
        {false, chat_text_size, true},
        {true, chat_text_size - 1, false},
        {true, chat_text_size, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in_game ? "game " : "partyline ") + std::to_string(c.length));
        TestServer t;
        ProtocolClient ann(2), bob(3);
        // Bob owns the room, so ejecting ann causes no hand-over.
        seat_in_room(t, {{&bob, "bob"}, {&ann, "ann"}});
        bob.receive_all();
        const std::string line(c.length, 'x');
        const int chat_type = c.in_game ? wire::GAME_CHAT : wire::PARTYLINE_CHAT;
        // The extra bytes put data beyond the zero in every row, so it is the position of the zero
        // that decides, not the end of the payload.
        t.send(ann, chat_type, {}, FieldWriter().text(line).raw("more"));
        EXPECT_EQ(t.user_of(ann) == nullptr, c.ejected);
        EXPECT_EQ(t.server.ip_records.size(), c.ejected ? 1u : 0u);
        const auto heard = bob.receive_at_least(1);
        ASSERT_FALSE(heard.empty());
        auto fields = heard[0].fields();
        if (c.ejected) {
            EXPECT_EQ(heard[0].type, wire::USER_QUIT);
            fields.u16();
            EXPECT_EQ(fields.text(), TXT_CHAT_UNTERMINATED);
            EXPECT_TRUE(t.log.contains(format_text(c.in_game ? TXT_GAME_CHAT_UNTERMINATED_LOG
                                                             : TXT_PARTYLINE_UNTERMINATED_LOG,
                                                   "ann")));
        } else {
            EXPECT_EQ(heard[0].type, chat_type);
            EXPECT_EQ(heard[0].name, "ann");
            EXPECT_EQ(fields.text(), line) << "relayed whole";
        }
    }
}

} // namespace
