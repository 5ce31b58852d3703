/*
 * Reads the configuration file into Settings. load_config fetches the bytes, apply_config settles
 * their encoding and cuts them into lines, parse_config_line splits a line into a key from the
 * table and a value, and apply_config_value writes the value through the member pointer that the
 * key holds. A faulty line is logged with its number and reading goes on, so one slip does not
 * cost the rest of the file. When a key is repeated, a single value is replaced by the later line,
 * while list and address keys grow by one entry.
 */
#include "base/config_reader.h"

#include "base/ascii.h"
#include "platform/console.h"
#include "platform/platform.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

namespace zembrola {

namespace {

using S = Settings;
constexpr std::int32_t any_max = INT32_MAX;

// `size` counts a terminator as well, so a key made with 64 keeps at most 63 bytes.
ConfigKey text_key(const char* name, std::string S::*field, std::size_t size) {
    return {.name = name, .kind = ConfigKind::text, .text_field = field, .text_field_size = size};
}
// Both bounds are inclusive; a number outside them leaves the field as it was.
ConfigKey ranged_key(const char* name, std::int32_t S::*field, std::int32_t min, std::int32_t max) {
    return {
        .name = name, .kind = ConfigKind::ranged_int, .min = min, .max = max, .int_field = field};
}
ConfigKey list_key(const char* name, std::vector<std::string> S::*field) {
    return {.name = name, .kind = ConfigKind::list, .list_field = field};
}
// The field is an integer, but a switch line stores only 0 or 1 in it.
ConfigKey switch_key(const char* name, std::int32_t S::*field) {
    return {.name = name, .kind = ConfigKind::switch_flag, .int_field = field};
}
ConfigKey flag_key(const char* name, bool S::*field) {
    return {.name = name, .kind = ConfigKind::accept_flag, .flag_field = field};
}

// The array's length is written out and must grow with each added key: too many entries do not
// compile, too few leave a default-made key at the end. MinPing and MaxPing fill the same field,
// so whichever stands later in the file wins.
const std::array<ConfigKey, 37> keys = {
    text_key("ServerName", &S::server_name, 64),
    ranged_key("MaxUsers", &S::max_users, 1, any_max),
    ranged_key("Port", &S::port, 0, 65535),
    switch_key("Public", &S::public_listing),
    text_key("Location", &S::location, 64),
    text_key("IP", &S::ip, 32),
    text_key("URL", &S::url, 128),
    ranged_key("FloodMsgNb", &S::flood_msg_nb, 0, any_max),
    ranged_key("FloodMsgTime", &S::flood_msg_time, 0, any_max),
    ConfigKey{.name = "MinPing",
              .kind = ConfigKind::obsolete_max_ping,
              .min = 0,
              .max = 1999,
              .int_field = &S::max_ping},
    ranged_key("MaxConnSet", &S::max_conn_set, 0, 6),
    list_key("MotdLine", &S::motd_lines),
    flag_key("EmulatorDefault", &S::emulator_default_accept),
    flag_key("GameDefault", &S::game_default_accept),
    list_key("EmulatorAccept", &S::emulator_accept),
    list_key("EmulatorBan", &S::emulator_ban),
    list_key("GameAccept", &S::game_accept),
    list_key("GameBan", &S::game_ban),
    switch_key("AllowWebAccess", &S::allow_web_access),
    ranged_key("Game_FloodMsgNb", &S::game_flood_msg_nb, 0, any_max),
    ranged_key("Game_FloodMsgTime", &S::game_flood_msg_time, 0, any_max),
    ranged_key("Join_FloodMsgNb", &S::join_flood_msg_nb, 0, any_max),
    ranged_key("Join_FloodMsgTime", &S::join_flood_msg_time, 0, any_max),
    ranged_key("Connect_PingCount", &S::connect_ping_count, 1, any_max),
    switch_key("Connect_AveragePings", &S::connect_average_pings),
    ranged_key("AutoBan_Server_Offense_Limit", &S::autoban_server_offense_limit, 0, any_max),
    ranged_key("AutoBan_Server_Offense_Time", &S::autoban_server_offense_time, 0, any_max),
    ranged_key("AutoBan_Server_Expire_Time", &S::autoban_server_expire_time, 0, any_max),
    ranged_key("AutoBan_Server_Temp_Limit", &S::autoban_server_temp_limit, 0, any_max),
    ranged_key("AutoBan_Server_Reset_Time", &S::autoban_server_reset_time, 0, any_max),
    ranged_key("AutoBan_Game_Offense_Limit", &S::autoban_game_offense_limit, 0, any_max),
    ranged_key("AutoBan_Game_Offense_Time", &S::autoban_game_offense_time, 0, any_max),
    ranged_key("MaxPing", &S::max_ping, 0, 1999),
    ConfigKey{
        .name = "SessionPorts", .kind = ConfigKind::port_range, .range_field = &S::session_ports},
    ConfigKey{.name = "AdminAddress",
              .kind = ConfigKind::address_ranges,
              .address_ranges_field = &S::admin_addresses},
    // Longer than any line can carry, so that a password too long to type is noticed at
    // start-up instead of cut to one nobody knows.
    text_key("AdminPassword", &S::admin_password, 4096),
    ranged_key("MaxUsersPerAddress", &S::max_users_per_address, 0, any_max),
};

// Compares the whole name without regard to case, so "port" finds Port but "Port " with a blank
// does not; faulty_key explains that case to the operator. The pointer leads into the constant
// table and stays valid while the program runs.
const ConfigKey* find_key(std::string_view name) {
    for (const ConfigKey& key : keys)
        if (equals_ignoring_case(name, key.name)) return &key;
    return nullptr;
}

// The file is read in pieces of at most 4095 bytes that end after a line feed, so an
// over-long physical line is cut and its remainder counts as the next line.
constexpr std::size_t max_read = 4095;

std::int32_t config_int_with_warnings(Log& log, std::string_view value, int line_number,
                                      const char* key_name);

void log_line_fault(Log& log, const ConfigLine& line, int line_number) {
    // The key is a view into the line with no zero byte after it, so it is copied to get the C
    // string the log's format needs.
    const std::string key(line.key_text);
    switch (line.fault) {
    case ConfigLineFault::no_equals:
        log_message(log, TXT_CONFIG_LINE_ERROR TXT_CONFIG_NO_EQUALS, line_number);
        return;
    case ConfigLineFault::no_key:
        log_message(log, TXT_CONFIG_LINE_ERROR TXT_CONFIG_NO_KEY, line_number);
        return;
    case ConfigLineFault::blank_before_equals:
        log_message(log, TXT_CONFIG_LINE_ERROR TXT_CONFIG_BLANK_BEFORE_EQUALS, line_number,
                    key.c_str());
        return;
    case ConfigLineFault::byte_order_mark:
        log_message(log, TXT_CONFIG_LINE_ERROR TXT_CONFIG_BOM_INSIDE, line_number, key.c_str());
        return;
    case ConfigLineFault::none:
    case ConfigLineFault::unknown_key:
        log_message(log, TXT_CONFIG_LINE_ERROR TXT_CONFIG_UNKNOWN_KEY, line_number, key.c_str());
        return;
    }
}

void apply_line(Settings& settings, Log& log, std::string_view line, int line_number) {
    const ConfigLine parsed = parse_config_line(line);
    switch (parsed.kind) {
    case ConfigLineKind::nothing:
        return;
    case ConfigLineKind::error:
        log_line_fault(log, parsed, line_number);
        return;
    case ConfigLineKind::setting:
        // The key is never null here: parse_config_line reports a setting only after find_key has
        // found one.
        apply_config_value(settings, log, *parsed.key, parsed.value, line_number);
        return;
    }
}

// Why `key_text` names no key, with the key as the operator would recognise it.
ConfigLine faulty_key(std::string_view key_text) {
    ConfigLine line{.kind = ConfigLineKind::error, .key_text = key_text};
    constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
    // Tested first, because a mark glued to a good name would otherwise be reported as an unknown
    // key. The mark is cut from the text shown, so the log names the key in readable form.
    if (key_text.starts_with(utf8_bom)) {
        line.fault = ConfigLineFault::byte_order_mark;
        line.key_text.remove_prefix(utf8_bom.size());
        return line;
    }
    // Nothing but blanks before the "=", as in "=5", means that the key is missing, not misspelt.
    const std::size_t end = key_text.find_last_not_of(" \t");
    if (end == std::string_view::npos) {
        line.fault = ConfigLineFault::no_key;
        return line;
    }
    // The blank is blamed only when the name would be right without it: "Port =27" is reported as
    // a blank before the equals sign, while "Prot =27" falls through to the unknown key.
    if (end + 1 < key_text.size() && find_key(key_text.substr(0, end + 1)) != nullptr) {
        line.fault = ConfigLineFault::blank_before_equals;
        line.key_text = key_text.substr(0, end + 1);
        return line;
    }
    line.fault = ConfigLineFault::unknown_key;
    return line;
}

} // namespace

std::span<const ConfigKey> config_keys() { return keys; }

// Gives true or false for the words and numbers it knows and nullopt for everything else, an empty
// text included, so that the caller can keep the old setting and say so.
std::optional<bool> parse_switch(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return std::nullopt;
    text = text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
    for (const std::string_view word : {"1", "yes", "true", "on"})
        if (equals_ignoring_case(text, word)) return true;
    for (const std::string_view word : {"0", "no", "false", "off"})
        if (equals_ignoring_case(text, word)) return false;
    // Any other whole number, as the file has always been read: 2 and -5 are on.
    std::string_view digits = text;
    // front() is valid because the trimmed text holds at least one character. A sign alone leaves
    // no digits and is refused just below.
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Looks for a digit other than 0 instead of converting, so no length of number can overflow:
    // "00" and "-0" are off, "007" is on.
    return digits.find_first_not_of('0') != std::string_view::npos;
}

// The views in the result point into `line`, so the caller must keep that text alive until the
// value has been applied.
ConfigLine parse_config_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    // Section headings are skipped like comments, so a key means the same under any heading.
    if (line[0] == ';' || line[0] == '#' || line[0] == '[') return {};

    // The first "=" divides the line and later ones belong to the value: "MotdLine=a=b" gives the
    // value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return {.kind = ConfigLineKind::error, .fault = ConfigLineFault::no_equals};
    // A CR before the "=" ends the key: what follows it up to the "=" is ignored.
    const std::string_view key_text = line.substr(0, line.find_first_of("=\r"));
    const ConfigKey* key = find_key(key_text);
    if (key == nullptr) return faulty_key(key_text);
    // Only spaces are dropped from the front. A tab there and blanks at the end stay in a text
    // value; the readers of numbers, switches and ranges do their own trimming.
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return {ConfigLineKind::setting, key, value};
}

void apply_config_value(Settings& settings, Log& log, const ConfigKey& key, std::string_view value,
                        int line_number) {
    // A value ends at its first zero byte, as text does everywhere else; a zero kept
    // inside a text would travel as two texts.
    value = value.substr(0, value.find('\0'));
    switch (key.kind) {
    case ConfigKind::text:
        // The limit is in bytes, and a longer value is cut without a message. The size must be at
        // least 1, or the subtraction would wrap and lift the limit.
        settings.*key.text_field = std::string(value.substr(0, key.text_field_size - 1));
        break;
    case ConfigKind::ranged_int:
        config_set_int(log, value, key.min, key.max, settings.*key.int_field, line_number,
                       key.name);
        break;
    case ConfigKind::list:
        (settings.*key.list_field).emplace_back(value);
        break;
    case ConfigKind::switch_flag:
        if (const std::optional<bool> on = parse_switch(value)) {
            // Numbers such as 2 or -5 are stored as 1, so code that reads the field meets only 0
            // or 1 from a switch line.
            settings.*key.int_field = *on ? 1 : 0;
        } else {
            // The setting keeps its value, and the message ends with that value so the operator
            // sees what is in force.
            const std::string shown(value);
            log_message(log, TXT_CONFIG_SWITCH, line_number, key.name, shown.c_str(),
                        settings.*key.int_field);
        }
        break;
    case ConfigKind::accept_flag:
        // Just the bare word, in any case, gives true. Everything else, even "accept" with a blank
        // after it, gives false and logs nothing.
        settings.*key.flag_field = equals_ignoring_case(value, "accept");
        break;
    case ConfigKind::obsolete_max_ping:
        // The old name still works: after the notice its value goes into the same field as
        // MaxPing, under the same limits of 0 to 1999.
        log_message(log, TXT_CONFIG_OBSOLETE, "MinPing", "MaxPing");
        config_set_int(log, value, key.min, key.max, settings.*key.int_field, line_number,
                       key.name);
        break;
    case ConfigKind::port_range:
        if (const auto range = parse_port_range(value))
            settings.*key.range_field = *range;
        else
            log_message(log, TXT_CONFIG_PORT_RANGE, line_number, key.name);
        break;
    case ConfigKind::address_ranges:
        // Each line adds one range, so several addresses take several lines. A refused line adds
        // nothing and leaves the earlier ranges in place.
        if (const auto range = parse_address_range(value)) {
            // A range wider than /8 is a slip (0.0.0.0/0 makes every player eligible), never
            // a set of addresses a few admins use.
            if (range->prefix < min_address_prefix)
                log_message(log, TXT_CONFIG_ADDRESS_RANGE_WIDE, line_number, key.name,
                            range->prefix, min_address_prefix);
            else
                (settings.*key.address_ranges_field).push_back(*range);
        } else {
            log_message(log, TXT_CONFIG_ADDRESS_RANGE, line_number, key.name);
        }
        break;
    }
}

std::optional<std::uint32_t> parse_ipv4_strict(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        // The loop refuses a fourth digit, so value cannot pass 999 and the test against 255 needs
        // no care for overflow.
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            // "010" is 8 to some readers and 10 to others: neither is guessed.
            if (digits == 3 || (digits == 1 && text[0] == '0')) return std::nullopt;
            value = value * 10 + std::uint32_t(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        text.remove_prefix(digits);
        address = address << 8 | value;
    }
    // Anything after the fourth part, such as the ".5" of "1.2.3.4.5", makes the whole text
    // invalid.
    if (!text.empty()) return std::nullopt;
    return address;
}

std::optional<AddressRange> parse_address_range(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    text = text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
    const std::size_t slash = text.find('/');
    const auto address = parse_ipv4_strict(text.substr(0, slash));
    if (!address) return std::nullopt;
    AddressRange range{.address = *address, .prefix = 32};
    if (slash == std::string_view::npos) return range;
    const std::string_view bits = text.substr(slash + 1);
    // Two digits at most keep the number below 100, so the one test against 32 is enough. A prefix
    // of 0 passes here; apply_config_value is what turns wide ranges away.
    if (bits.empty() || bits.size() > 2) return std::nullopt;
    int prefix = 0;
    for (const char c : bits) {
        if (c < '0' || c > '9') return std::nullopt;
        prefix = prefix * 10 + (c - '0');
    }
    if (prefix > 32) return std::nullopt;
    range.prefix = prefix;
    return range;
}

std::optional<SessionPortRange> parse_port_range(std::string_view text) {
    // One port number: digits only, so a sign or a stray byte is refused, not read as 0.
    const auto number = [](std::string_view part) -> std::optional<std::int32_t> {
        const std::size_t start = part.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        part = part.substr(start, part.find_last_not_of(" \t\r") + 1 - start);
        // A part that is just a CR passes the blank test above and comes out empty here. The limit
        // of five digits keeps the value at 99999 or less, well inside 32 bits.
        if (part.empty() || part.size() > 5) return std::nullopt;
        std::int32_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return std::nullopt;
        return value;
    };
    // The first dash divides the two numbers; a second one lands in the last part and is refused
    // as a non-digit.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = number(text.substr(0, dash));
    const auto last = number(text.substr(dash + 1));
    // Both ends belong to the range, so "6000-6000" is one port, while "6010-6000" is refused
    // rather than swapped.
    if (!first || !last || *first > *last) return std::nullopt;
    return SessionPortRange{*first, *last};
}

// Always yields a number and reports beside it what was clamped or passed over: "12abc" gives 12
// with "abc" ignored, and "abc" gives 0 with all of it ignored.
ConfigNumber config_read_int(std::string_view text) {
    // One more than INT32_MAX, which is 2147483648, the size of the lowest negative value. That
    // lets "-2147483648" be read exactly, while the same digits without the sign are clamped to
    // 2147483647.
    constexpr long long cap = static_cast<long long>(INT32_MAX) + 1;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    const std::size_t number_start = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits_start = i;
    long long value = 0;
    bool beyond = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at the cap keeps the next multiplication inside long long. The loop
        // still runs over the remaining digits, so they are not reported as ignored text.
        if (value > cap) {
            value = cap;
            beyond = true;
        }
    }
    ConfigNumber number;
    // A positive number equal to the cap never went beyond it, yet it is lowered by one below, so
    // it has to be marked as clamped here.
    number.clamped = beyond || (!negative && value == cap);
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    number.value = static_cast<std::int32_t>(value);
    // Without digits even a sign was passed over.
    std::string_view ignored = text.substr(i == digits_start ? number_start : i);
    // Blanks at the end are not reported, so "12  " gives no warning.
    while (!ignored.empty() && (ignored.back() == ' ' || ignored.back() == '\t'))
        ignored.remove_suffix(1);
    number.ignored = ignored;
    return number;
}

std::int32_t config_to_int(std::string_view text) { return config_read_int(text).value; }

namespace {

// The value stays as the reading rule makes it; what that rule passed over is told.
std::int32_t config_int_with_warnings(Log& log, std::string_view value, int line_number,
                                      const char* key_name) {
    // Both messages can come from one value: "99999999999x" is clamped and also has a trailing
    // "x".
    const ConfigNumber number = config_read_int(value);
    if (!number.ignored.empty()) {
        const std::string ignored(number.ignored);
        log_message(log, TXT_CONFIG_NUMBER_TRAILING, line_number, key_name, number.value,
                    ignored.c_str());
    }
    if (number.clamped)
        log_message(log, TXT_CONFIG_NUMBER_CLAMPED, line_number, key_name, number.value);
    return number.value;
}

} // namespace

// Clamping comes before the range test. For Port, 99999999999 is first clamped to 2147483647 and
// then refused, so the setting stays; for MaxUsers, whose maximum is that very number, it is
// stored.
void config_set_int(Log& log, std::string_view value, std::int32_t min, std::int32_t max,
                    std::int32_t& setting, int line_number, const char* key_name) {
    const std::int32_t number = config_int_with_warnings(log, value, line_number, key_name);
    if (number < min || number > max) {
        log_message(log, TXT_CONFIG_RANGE, line_number, number, key_name, min, max, setting);
        return;
    }
    setting = number;
}

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) holding at least one
// byte past ASCII: GBK text almost never passes for it.
bool is_utf8_beyond_ascii(std::string_view bytes) {
    // Plain ASCII ends with false here, because such text reads the same in both encodings and
    // needs no conversion.
    bool beyond_ascii = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        beyond_ascii = true;
        std::size_t n = 0;
        // These bounds apply to the second byte only and are narrowed for four lead bytes: 0xE0
        // and 0xF0 exclude overlong forms, 0xED excludes surrogates, and 0xF4 excludes what lies
        // past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only start
            // overlong forms, and by leads above 0xF4.
            return false;
        }
        // The bytes left include the lead, so n + 1 are needed: a three-byte form (n = 2) with two
        // bytes left is cut off and fails.
        if (bytes.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            // For E0 9F 80 the second byte is below the narrowed 0xA0, so it fails at k = 1; later
            // bytes need only lie in 0x80 to 0xBF.
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += n + 1;
    }
    return beyond_ascii;
}

} // namespace

void apply_config(Settings& settings, Log& log, std::string_view file_bytes) {
    // Notepad saves UTF-8, with a byte-order mark or without: its text becomes GBK, which is
    // what names and messages are everywhere else, and the mark is no part of the first key.
    static constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
    const bool bom = file_bytes.starts_with(utf8_bom);
    if (bom) file_bytes.remove_prefix(utf8_bom.size());
    // Decided once for the whole file. Without a mark, a single invalid sequence anywhere means
    // that every line is used with its bytes unchanged.
    const bool utf8 = bom || is_utf8_beyond_ascii(file_bytes);
    if (utf8) log_message(log, bom ? TXT_CONFIG_UTF8_BOM : TXT_CONFIG_UTF8);
    // Line by line, so that a mark pasted in before a key further on stays a mark the line's
    // error can name, not a '?' that GBK has for it.
    const auto to_gbk = [](std::string_view line) {
        // A blank line gives npos, which min turns into the line's length; substr would throw on a
        // position past the end.
        const std::size_t key = std::min(line.find_first_not_of(" \t"), line.size());
        // Covers the leading blanks and the three bytes of the mark, which are put back
        // unconverted in front of the GBK text.
        const std::size_t kept = line.substr(key).starts_with(utf8_bom) ? key + 3 : 0;
        std::optional<std::string> gbk = platform::utf8_to_gbk(line.substr(kept));
        // A line that cannot be converted is used as it stands instead of being lost.
        if (!gbk) return std::string(line);
        return std::string(line.substr(0, kept)) + *gbk;
    };
    int line_number = 0;
    while (!file_bytes.empty()) {
        std::size_t piece = file_bytes.find('\n');
        piece = piece == std::string_view::npos ? file_bytes.size() : piece + 1;
        // A line of 5000 bytes becomes pieces of 4095 and 905, each with its own number, so later
        // messages count one line more than an editor shows.
        if (piece > max_read) piece = max_read;
        // A final line without a line break is applied like any other.
        const std::string_view line = file_bytes.substr(0, piece);
        // The converted string is a temporary that lives until apply_line returns, long enough for
        // the views that parsing makes into it.
        if (utf8)
            apply_line(settings, log, to_gbk(line), ++line_number);
        else
            apply_line(settings, log, line, ++line_number);
        // A piece has at least one byte, so each turn shortens the input and the loop ends.
        file_bytes.remove_prefix(piece);
    }
}

// True means the server can go on, not that every line was good: a missing file is logged and
// leaves the settings as the caller made them. False comes only from a file that could not be
// read, and then nothing has been applied.
bool load_config(Settings& settings, Log& log, const char* path) {
    const platform::FileReadResult file = platform::read_whole_file(path);
    switch (file.status) {
    case platform::FileReadStatus::missing:
        log_message(log, TXT_CONFIG_MISSING);
        return true;
    case platform::FileReadStatus::failed:
        log_message(log, TXT_CONFIG_UNREADABLE, path, file.reason.c_str());
        return false;
    case platform::FileReadStatus::ok:
        break;
    }
    apply_config(settings, log, file.bytes);
    return true;
}

} // namespace zembrola
