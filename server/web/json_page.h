// The status page's content as JSON, for a web page or a chat bot that shows the server.
// Names, emulators and titles are GBK in the server and come out as UTF-8; whatever they
// hold, the page stays valid JSON in valid UTF-8.
#pragma once

#include "base/budgets.h"
#include "web/page_text.h"

#include <string>
#include <string_view>

namespace zembrola {

// Appends `utf8` as a JSON string, quotes included. Quotes, backslashes and control bytes
// are escaped; a byte that begins no well-formed UTF-8 character becomes U+FFFD.
void append_json_string(std::string& out, std::string_view utf8);

// The page, at most budget::json_page bytes: when the rows would need more, the users and
// the games share the room as on the status page, and "users_left_out" and
// "games_left_out" say how many of each were cut.
std::string build_json_page(const PageSnapshot& snapshot);

} // namespace zembrola
