/*
 * Turns a snapshot into one JSON object, cutting whole rows when the lists outgrow the byte
 * budget. Every user and game is first rendered to a finished object string, because the room can
 * only be divided once the sizes of both lists are known. Each array then takes rows from the
 * front until its share runs out, and the rest are only counted. Text goes through GBK conversion
 * and then the escaping writer, which also replaces bytes that are not valid UTF-8, so a failed
 * conversion cannot spoil the output.
 */
#include "web/json_page.h"

#include "platform/console.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace zembrola {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and miss
    // the ranges below. `text` must not be empty, as byte 0 is read unchecked.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Must come before byte(1) is read: a character cut off at the end of the text counts as
    // malformed.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// Outside text is a C text in the server: nothing after a zero byte is shown.
std::string utf8_of(std::string_view gbk) {
    gbk = gbk.substr(0, gbk.find('\0'));
    if (std::optional<std::string> converted = platform::gbk_to_utf8(gbk))
        return std::move(*converted);
    // No converter: the ASCII stays, and append_json_string marks the rest.
    return std::string(gbk);
}

// The key is written unescaped, so it must be a plain word without quotes, backslashes or control
// bytes. Only the value is converted and escaped.
void append_text_field(std::string& out, std::string_view key, std::string_view gbk) {
    out += '"';
    out += key;
    out += "\":";
    append_json_string(out, utf8_of(gbk));
}

void append_number_field(std::string& out, std::string_view key, std::uint64_t value) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

std::string user_object(const PageUserRow& user) {
    std::string out = "{";
    append_number_field(out, "id", user.id);
    out += ',';
    append_text_field(out, "name", user.name);
    out += ',';
    append_text_field(out, "emulator", user.emulator);
    out += ',';
    append_number_field(out, "ping_ms", user.ping_ms);
    out += ',';
    append_text_field(out, "connection_type", user.conn_type_name);
    out += ',';
    append_text_field(out, "status", user.status_word);
    out += ",\"game\":";
    // Without a game id the field is null rather than absent, so every user object has the same
    // keys.
    out += user.game_id ? std::to_string(*user.game_id) : "null";
    out += '}';
    return out;
}

std::string game_object(const PageGameRow& game) {
    std::string out = "{";
    append_number_field(out, "id", game.id);
    out += ',';
    append_text_field(out, "title", game.name);
    out += ',';
    append_text_field(out, "emulator", game.emulator);
    out += ',';
    append_text_field(out, "owner", game.owner);
    out += ',';
    // A negative count would wrap in the unsigned cast, -1 becoming 18446744073709551615, so it is
    // shown as 0.
    append_number_field(out, "players", static_cast<std::uint64_t>(std::max(game.players, 0)));
    out += ',';
    append_number_field(out, "capacity", static_cast<std::uint64_t>(std::max(game.max_players, 0)));
    out += ',';
    append_text_field(out, "status", game.status_word);
    out += '}';
    return out;
}

template <typename ROW>
std::vector<std::string> objects(const std::vector<ROW>& rows, std::string (*object)(const ROW&)) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const ROW& row : rows) out.push_back(object(row));
    return out;
}

// Each object and the comma before it.
std::size_t listed_size(const std::vector<std::string>& items) {
    // One comma per item is one more than a non-empty array writes: three items of 10 bytes count
    // as 33 but take 32. append_array charges the same way, so a list given its full listed size
    // is never cut.
    std::size_t size = 0;
    for (const std::string& item : items) size += item.size() + 1;
    return size;
}

// The items that fit in `room` bytes, in order, as a JSON array; returns how many did not.
std::size_t append_array(std::string& out, const std::vector<std::string>& items,
                         std::size_t room) {
    out += '[';
    std::size_t shown = 0;
    // Stops at the first item that does not fit, even if a later one would, so what is left out is
    // always the tail. With room for 25 bytes and items of 10, 10 and 3, two use 22 and the third
    // needs 4 of the remaining 3.
    for (; shown < items.size() && items[shown].size() + 1 <= room; ++shown) {
        if (shown > 0) out += ',';
        out += items[shown];
        room -= items[shown].size() + 1;
    }
    out += ']';
    return items.size() - shown;
}

} // namespace

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!utf8.empty()) {
        const auto byte = static_cast<unsigned char>(utf8.front());
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else if (byte >= 0x80) {
            const std::size_t length = utf8_length(utf8);
            // Only one byte is dropped, so whatever follows a broken character is examined afresh.
            // For E4 BD and then a quote, both bytes become U+FFFD and the quote is still escaped.
            if (length == 0) {
                out += replacement;
                utf8.remove_prefix(1);
                continue;
            }
            out += utf8.substr(0, length);
            utf8.remove_prefix(length);
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        utf8.remove_prefix(1);
    }
    out += '"';
}

std::string build_json_page(const PageSnapshot& snapshot) {
    std::string head = "{";
    append_text_field(head, "server_name", snapshot.server_name);
    head += ',';
    append_number_field(head, "uptime_ms", snapshot.uptime_ms);
    const std::vector<std::string> users = objects(snapshot.users, &user_object);
    const std::vector<std::string> games = objects(snapshot.games, &game_object);

    // The lists share what the rest leaves, with room for the largest counts of left out.
    const std::string tail_shape =
        ",\"users\":[],\"games\":[],\"users_left_out\":" +
        std::to_string(std::numeric_limits<std::size_t>::max()) +
        ",\"games_left_out\":" + std::to_string(std::numeric_limits<std::size_t>::max()) + "}";
    // `tail_shape` has to mirror the appends below; a field added there but not here would not be
    // counted against the budget.
    const std::size_t fixed = head.size() + tail_shape.size();
    // The min keeps the unsigned subtraction from wrapping: when the fixed part alone exceeds the
    // budget, the room is 0 and both arrays stay empty. Otherwise a list smaller than half the
    // room leaves its surplus to the other: with room 1000, users of 300 and games of 900 get 300
    // and 700.
    const SectionRooms rooms = share_room(listed_size(users), listed_size(games),
                                          budget::json_page - std::min(budget::json_page, fixed));
    std::string page = std::move(head);
    page += ",\"users\":";
    const std::size_t users_left_out = append_array(page, users, rooms.users);
    page += ",\"games\":";
    const std::size_t games_left_out = append_array(page, games, rooms.games);
    page += ',';
    append_number_field(page, "users_left_out", users_left_out);
    page += ',';
    append_number_field(page, "games_left_out", games_left_out);
    page += '}';
    return page;
}

} // namespace zembrola
