#include "web/page_text.h"

#include "base/ascii.h"
#include "base/format_text.h"
#include "base/log.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace zembrola {

namespace {

// Outside text is a C text in the server: nothing after a zero byte is shown.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string page_header(const char* title) {
    return format_text(TXT_PAGE_HEADER, TXT_PAGE_VERSION, title, TXT_PAGE_VERSION);
}

// A player's line break or TAB would forge lines and columns of the page, an ESC would
// reach the terminal of whoever fetches it, and some bytes make a browser take the page
// for a download: control bytes are shown as the log shows them.
void append_fields(std::string& page, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) page += '\t';
        append_log_escaped(page, field);
        first = false;
    }
    page += '\n';
}

// The rows of one section, each line whole, as they will appear.
template <typename ROW, typename LINE>
std::vector<std::string> section_lines(const std::vector<ROW>& rows, LINE line) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const ROW& row : rows) {
        std::string text;
        line(text, row);
        lines.push_back(std::move(text));
    }
    return lines;
}

std::size_t total_size(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size();
    return size;
}

// The lines that fit in `room` bytes, in order; returns how many did not.
int append_section(std::string& page, const std::vector<std::string>& lines, std::size_t room) {
    std::size_t shown = 0;
    for (; shown < lines.size() && lines[shown].size() <= room; ++shown) {
        page += lines[shown];
        room -= lines[shown].size();
    }
    return static_cast<int>(lines.size() - shown);
}

std::string status_page(const PageSnapshot& s) {
    std::string page = page_header(TXT_PAGE_TITLE_STATUS);
    const auto uptime = static_cast<tick_ms>(s.uptime_ms);
    page += format_text(TXT_PAGE_UPTIME, uptime / 1000u, int(uptime % 1000u));
    page += format_text(TXT_PAGE_CLIENT_COUNT, int(s.users.size()));
    page += format_text(TXT_PAGE_GAME_COUNT, int(s.games.size()));
    page += TXT_PAGE_CLIENTS_HEADING;
    const std::vector<std::string> users = section_lines(s.users, [](std::string& line,
                                                                     const PageUserRow& u) {
        append_fields(line, {c_text(u.name), c_text(u.emulator), u.conn_type_name, u.status_word});
    });
    const std::vector<std::string> games =
        section_lines(s.games, [](std::string& line, const PageGameRow& g) {
            append_fields(line, {c_text(g.name),
                                 std::to_string(g.players) + "/" + std::to_string(g.max_players),
                                 g.status_word});
        });

    const std::size_t fixed =
        page.size() + std::strlen(TXT_PAGE_GAMES_HEADING) + std::strlen(TXT_PAGE_FOOTER);
    const std::size_t users_size = total_size(users);
    const std::size_t games_size = total_size(games);
    SectionRooms rooms{users_size, games_size};
    // Only a page that is cut needs room for the lines that say so.
    if (fixed + users_size + games_size > page_limit) {
        const std::size_t reserve =
            format_text(TXT_PAGE_CLIENTS_LEFT_OUT, std::numeric_limits<int>::max()).size() +
            format_text(TXT_PAGE_GAMES_LEFT_OUT, std::numeric_limits<int>::max()).size();
        rooms =
            share_room(users_size, games_size, page_limit - std::min(page_limit, fixed + reserve));
    }
    if (const int left_out = append_section(page, users, rooms.users); left_out > 0)
        page += format_text(TXT_PAGE_CLIENTS_LEFT_OUT, left_out);
    page += TXT_PAGE_GAMES_HEADING;
    if (const int left_out = append_section(page, games, rooms.games); left_out > 0)
        page += format_text(TXT_PAGE_GAMES_LEFT_OUT, left_out);
    page += TXT_PAGE_FOOTER;
    return page;
}

} // namespace

SectionRooms share_room(std::size_t users_size, std::size_t games_size, std::size_t room) {
    if (users_size + games_size <= room) return {users_size, games_size};
    const std::size_t half = room / 2;
    if (users_size <= half) return {users_size, room - users_size};
    if (games_size <= half) return {room - games_size, games_size};
    return {room - half, half};
}

std::string build_page_text(std::optional<std::string_view> page, const PageSnapshot& snapshot) {
    std::string text;
    if (!page) {
        text = page_header(TXT_PAGE_TITLE_INDEX) + TXT_PAGE_MENU + TXT_PAGE_FOOTER;
    } else if (equals_ignoring_case(*page, "status")) {
        text = status_page(snapshot);
    }
    return text;
}

} // namespace zembrola
