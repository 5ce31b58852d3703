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
const std::string footer =
    "---------------------------\nZembrola Server, by the Zembrola developers";

TEST(PageText, MenuStatusOrNothingByThePageParameter) {
    const std::string menu = "<html><title>Zembrola Server v1.01 - Index</title><body><pre>"
                             "Zembrola Server v1.01\n---------------------\n\n"
                             "main menu:\n\n<a href=\"?page=status\">status</a>\n" +
                             footer;
    const PAGE_SNAPSHOT empty{};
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

TEST(PageText, StatusPageListsRowsAsBytesWithTheirWords) {
    PAGE_SNAPSHOT s;
    s.uptime_ms = 2147483648u; // past the signed range
    // The words come from the sessions' own tables, as the server fills them in.
    s.users = {
        {"ann %s%n", "Emu32", conn_type_name(1), user_status_word(user_status::idle)},
        {"\xd5\xc5\xc8\xfd", "emu 0.9", conn_type_name(6), user_status_word(user_status::playing)},
        {std::string("cut\0hidden", 10), "e", conn_type_name(0),
         user_status_word(user_status::idle)}};
    s.games = {{"Room %d", 2, 8, game_status_word(game_status::wait)},
               {"\xd3\xce\xcf\xb7", 1, 4, game_status_word(game_status::netsync)},
               {"Go", 3, 3, game_status_word(game_status::playing)}};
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

TEST(PageText, APageOverTheLimitIsCutAfterItsLastWholeLine) {
    PAGE_SNAPSHOT s;
    for (int i = 0; i < 2000; ++i)
        s.users.push_back({"user" + std::to_string(i), std::string(40, 'e'), conn_type_name(2),
                           user_status_word(user_status::idle)});
    const std::string page = build_page_text("status", s);
    ASSERT_LE(page.size(), page_limit);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back(), '\n');
    // Nothing shown is cut short: every user line that made it is whole.
    const std::size_t last_line = page.rfind('\n', page.size() - 2) + 1;
    EXPECT_EQ(page.substr(last_line).find("user"), 0u);
    EXPECT_NE(page.substr(last_line).find("\tExcellent\tIdle\n"), std::string::npos);
    // And the next line would not have fitted.
    const std::string next_line = "user" +
                                  std::to_string(std::count(page.begin(), page.end(), '\t') / 3) +
                                  "\t" + std::string(40, 'e') + "\tExcellent\tIdle\n";
    EXPECT_GT(page.size() + next_line.size(), page_limit);
    EXPECT_NE(page.find("# clients: 2000\n"), std::string::npos);
}

} // namespace
