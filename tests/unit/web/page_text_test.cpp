/*
 * Feeds hand-made PageSnapshots to build_page_text and compares the resulting bytes; no server is
 * involved. Short pages are compared whole, between the shared header_status and footer. The
 * overlong page is instead cut at its headings, and read_section counts the rows and the closing
 * line of each part. Expected texts are bytes and not characters, since player names may be in
 * GBK.
 */
#include "web/page_text.h"

#include "session/game.h"
#include "session/user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace zembrola;

namespace {

const std::string header_status = "<html><title>Zembrola Server v1.01 - Status</title><body><pre>"
                                  "Zembrola Server v1.01\n---------------------\n\n";
// The last bytes of a page, with no line end after them. The overlong test counts back from the
// page's end by this length to find where the games stop.
const std::string footer =
    "---------------------------\nZembrola Server, by the Zembrola developers";

// No parameter at all gives the menu, "status" in any case gives the status page, and another
// value gives an empty text. The empty value and "status " with its trailing space belong to the
// last group: the word is neither trimmed nor defaulted.
TEST(PageText, MenuStatusOrNothingByThePageParameter) {
    const std::string menu = "<html><title>Zembrola Server v1.01 - Index</title><body><pre>"
                             "Zembrola Server v1.01\n---------------------\n\n"
                             "main menu:\n\n<a href=\"?page=status\">status</a>\n" +
                             footer;
    const PageSnapshot empty{};
    const std::string status = header_status +
                               "uptime: 0.000 seconds\n\n# clients: 0\n# games: 0\n"
                               "clients:\n--------\n\ngames:\n--------\n" +
                               footer;
    const struct {
        std::optional<std::string_view> page;
        std::string body;
    } cases[] = {{std::nullopt, menu}, {"status", status}, {"StAtUs", status},
                 {"stats", ""},        {"", ""},           {"status ", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.value_or("(none)"));
        EXPECT_EQ(build_page_text(c.page, empty), c.body);
    }
}

// Names are data, not formats: %s, %n and %d come out as they went in, and GBK bytes pass
// unchanged. A zero byte ends the name, so "cut\0hidden" shows as "cut". Connection type 0 has an
// empty word, which leaves two tabs side by side in that row.
TEST(PageText, StatusPageListsRowsAsBytesWithTheirWords) {
    PageSnapshot s;
    // 2^31 ms, to be shown as 2147483.648; held in a signed 32-bit number it would come out
    // negative.
    s.uptime_ms = 2147483648u; // past the signed range
    // The words come from the sessions' own tables, as the server fills them in.
    s.users = {
        {"ann %s%n", "Emu32", conn_type_name(1), user_status_word(UserStatus::idle)},
        {"\xd5\xc5\xc8\xfd", "emu 0.9", conn_type_name(6), user_status_word(UserStatus::playing)},
        {std::string("cut\0hidden", 10), "e", conn_type_name(0),
         user_status_word(UserStatus::idle)}};
    s.games = {{"Room %d", 2, 8, game_status_word(GameStatus::wait)},
               {"\xd3\xce\xcf\xb7", 1, 4, game_status_word(GameStatus::netsync)},
               {"Go", 3, 3, game_status_word(GameStatus::playing)}};
    EXPECT_EQ(build_page_text("status", s),
              header_status +
                  "uptime: 2147483.648 seconds\n\n# clients: 3\n# games: 3\n"
                  "clients:\n--------\n"
                  "ann %s%n\tEmu32\tLAN\tIdle\n"
                  "\xd5\xc5\xc8\xfd\temu 0.9\tBad\tPlaying\n"
                  "cut\te\t\tIdle\n"
                  "\ngames:\n--------\n"
                  "Room %d\t2/8\tWait\n"
                  "\xd3\xce\xcf\xb7\t1/4\tNetsync\n"
                  "Go\t3/3\tPlaying\n" +
                  footer);
}

// A row ends at a line end and its columns at tabs, so a name holding either could forge rows or
// columns. Such bytes are written as \xHH instead, as is the escape byte that would steer a
// terminal.
TEST(PageText, ControlBytesInPlayerTextAreShownAsTheLogShowsThem) {
    PageSnapshot s;
    s.users = {{"evil\n# clients: 999", "emu\tfake\tLAN", conn_type_name(1),
                user_status_word(UserStatus::idle)},
               {"bell\x07", "\x1b[2J\x1b]0;title\x07", conn_type_name(2),
                user_status_word(UserStatus::playing)},
               {"cr\rdel\x7f", "e", conn_type_name(3), user_status_word(UserStatus::idle)}};
    // Printed raw, this name would read as a second game with 9/9 players. It has to stay one row,
    // with the real 1/2 at its end.
    s.games = {{"room\nfake room\t9/9\tPlaying", 1, 2, game_status_word(GameStatus::wait)}};
    EXPECT_EQ(build_page_text("status", s),
              header_status +
                  "uptime: 0.000 seconds\n\n# clients: 3\n# games: 1\n"
                  "clients:\n--------\n"
                  "evil\\x0A# clients: 999\temu\\x09fake\\x09LAN\tLAN\tIdle\n"
                  "bell\\x07\t\\x1B[2J\\x1B]0;title\\x07\tExcellent\tPlaying\n"
                  "cr\\x0Ddel\\x7F\te\tGood\tIdle\n"
                  "\ngames:\n--------\n"
                  "room\\x0Afake room\\x099/9\\x09Playing\t1/2\tWait\n" +
                  footer);
}

// The rows a section shows and the count its closing line gives for those left out.
struct Section {
    std::size_t shown = 0;
    std::size_t left_out = 0;
    std::size_t shown_bytes = 0;
};

// `text` must start at the section's first row and stop before the next heading or the footer. A
// line beginning with "(" is taken for the closing count, so the rows of the test must not begin
// with one.
Section read_section(std::string_view text, const std::string& left_out_word) {
    Section section;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // For a last line without a line end, `end` is npos and substr takes all that is left.
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with("(")) {
            // The line has already been removed from `text`, so anything remaining here would be a
            // row after the count.
            EXPECT_TRUE(text.empty()) << "the count closes its section";
            EXPECT_TRUE(line.ends_with(" more " + left_out_word + " not shown)")) << line;
            // stoul stops at the first character that is no digit: "(1234 more" without its
            // bracket gives 1234.
            section.left_out = std::stoul(std::string(line.substr(1)));
        } else {
            ++section.shown;
            section.shown_bytes += line.size() + 1;
        }
    }
    return section;
}

// A user row is about 104 bytes and a game row about 97, so 100 of each need some 20,000 bytes and
// fit, while 2000 users alone would need over 200,000. The mixed cases try two long lists of
// similar size, and a short one beside a long one on either side.
TEST(PageText, AnOverlongPageSharesItsRoomAndSaysWhatItLeftOut) {
    const struct {
        std::size_t users, games;
        bool cut;
    } cases[] = {{2000, 0, true}, {0, 2000, true}, {400, 398, true},
                 {5, 2000, true}, {2000, 5, true}, {100, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.users) + " users, " + std::to_string(c.games) + " games");
        PageSnapshot s;
        for (std::size_t i = 0; i < c.users; ++i)
            s.users.push_back({"user" + std::to_string(i), std::string(80, 'e'), conn_type_name(2),
                               user_status_word(UserStatus::idle)});
        for (std::size_t i = 0; i < c.games; ++i)
            s.games.push_back({"game" + std::to_string(i) + std::string(80, 'g'), 1, 2,
                               game_status_word(GameStatus::wait)});
        const std::string page = build_page_text("status", s);
        ASSERT_LE(page.size(), page_limit);
        ASSERT_TRUE(page.ends_with("\n" + footer));
        // The heads give the true totals, however few rows are shown below them.
        EXPECT_NE(page.find("# clients: " + std::to_string(c.users) + "\n"), std::string::npos);
        EXPECT_NE(page.find("# games: " + std::to_string(c.games) + "\n"), std::string::npos);

        const std::string clients_heading = "clients:\n--------\n";
        const std::string games_heading = "\ngames:\n--------\n";
        const std::size_t users_at = page.find(clients_heading) + clients_heading.size();
        // The heading starts with the empty line between the sections, so the users' part ends
        // right after its last row or its closing count.
        const std::size_t games_heading_at = page.find(games_heading, users_at);
        ASSERT_NE(games_heading_at, std::string::npos);
        const std::size_t games_at = games_heading_at + games_heading.size();
        const std::size_t footer_at = page.size() - footer.size();
        const Section users = read_section(
            std::string_view(page).substr(users_at, games_heading_at - users_at), "clients");
        const Section games =
            read_section(std::string_view(page).substr(games_at, footer_at - games_at), "games");
        EXPECT_EQ(users.shown + users.left_out, c.users);
        EXPECT_EQ(games.shown + games.left_out, c.games);

        EXPECT_EQ(users.left_out + games.left_out > 0, c.cut);
        // A page that fits need not come near the limit, so the checks on the use of room apply to
        // cut pages only.
        if (!c.cut) continue;
        // The room is used up to less than a row in each section and the closing counts.
        EXPECT_GT(page.size(), page_limit - 256);
        // Neither section crowds the other out: each has at least half the rows' room, or
        // shows all its rows.
        const std::size_t half = page_limit / 2 - 1024;
        EXPECT_TRUE(users.left_out == 0 || users.shown_bytes >= half) << users.shown_bytes;
        EXPECT_TRUE(games.left_out == 0 || games.shown_bytes >= half) << games.shown_bytes;
    }
}

} // namespace
