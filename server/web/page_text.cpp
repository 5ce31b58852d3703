#include "web/page_text.h"

#include "base/ascii.h"
#include "base/format_text.h"

#include <zembrola/texts.h>

namespace zembrola {

namespace {

// Outside text is a C text in the server: nothing after a zero byte is shown.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string page_header(const char* title) {
    return format_text(TXT_PAGE_HEADER, TXT_PAGE_VERSION, title, TXT_PAGE_VERSION);
}

void append_fields(std::string& page, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) page += '\t';
        page += field;
        first = false;
    }
    page += '\n';
}

std::string status_page(const PAGE_SNAPSHOT& s) {
    std::string page = page_header(TXT_PAGE_TITLE_STATUS);
    page += format_text(TXT_PAGE_UPTIME, s.uptime_ms / 1000u, int(s.uptime_ms % 1000u));
    page += format_text(TXT_PAGE_CLIENT_COUNT, int(s.users.size()));
    page += format_text(TXT_PAGE_GAME_COUNT, int(s.games.size()));
    page += TXT_PAGE_CLIENTS_HEADING;
    for (const PAGE_USER_ROW& u : s.users)
        append_fields(page, {c_text(u.name), c_text(u.emulator), u.conn_type_name, u.status_word});
    page += TXT_PAGE_GAMES_HEADING;
    for (const PAGE_GAME_ROW& g : s.games)
        append_fields(page, {c_text(g.name),
                             std::to_string(g.players) + "/" + std::to_string(g.max_players),
                             g.status_word});
    page += TXT_PAGE_FOOTER;
    return page;
}

} // namespace

std::string build_page_text(std::optional<std::string_view> page, const PAGE_SNAPSHOT& snapshot) {
    std::string text;
    if (!page) {
        text = page_header(TXT_PAGE_TITLE_INDEX) + TXT_PAGE_MENU + TXT_PAGE_FOOTER;
    } else if (equals_ignoring_case(*page, "status")) {
        text = status_page(snapshot);
    }
    if (text.size() > page_limit) {
        const std::size_t last_end = text.rfind('\n', page_limit - 1);
        text.resize(last_end == std::string::npos ? 0 : last_end + 1);
    }
    return text;
}

} // namespace zembrola
