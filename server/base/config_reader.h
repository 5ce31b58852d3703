// Reads zembrola.ini. Bad lines are logged and skipped; only a file that is there but cannot
// be read stops start-up.
#pragma once

#include "base/log.h"
#include "base/settings.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zembrola {

enum class ConfigKind {
    text,
    ranged_int,
    list,
    switch_flag,
    accept_flag,
    obsolete_max_ping,
    port_range,
    address_ranges,
};

struct ConfigKey {
    const char* name;
    ConfigKind kind;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t Settings::*int_field = nullptr;
    std::string Settings::*text_field = nullptr;
    std::size_t text_field_size = 0; // bytes of the field, terminator included
    std::vector<std::string> Settings::*list_field = nullptr;
    bool Settings::*flag_field = nullptr;
    SessionPortRange Settings::*range_field = nullptr;
    std::vector<AddressRange> Settings::*address_ranges_field = nullptr;
};

// The keys in their fixed order.
std::span<const ConfigKey> config_keys();

enum class ConfigLineKind { nothing, setting, error };

// What is wrong with a line that names no key, for its log line.
enum class ConfigLineFault {
    none,
    no_equals,
    no_key,
    unknown_key,
    blank_before_equals, // the key is known once the blanks before "=" are taken away
    byte_order_mark,     // one stands before the key: UTF-8 text pasted into the file
};

// One line of the file as read: nothing to do (blank, a comment, a section head), a key
// with its value, or a line that names no key.
struct ConfigLine {
    ConfigLineKind kind = ConfigLineKind::nothing;
    const ConfigKey* key = nullptr; // into config_keys(), for a setting
    std::string_view value{};       // into the line, leading spaces skipped
    ConfigLineFault fault = ConfigLineFault::none;
    std::string_view key_text{}; // for a fault: the key as written, blanks or mark left out
};

// Reads one line (its line break included or not); touches no settings and logs nothing.
[[nodiscard]] ConfigLine parse_config_line(std::string_view line);

// Stores a value under the key's rules: text cut to its field, ranges checked and
// logged, list values appended.
void apply_config_value(Settings& settings, Log& log, const ConfigKey& key, std::string_view value,
                        int line_number);

// Applies a whole file's bytes, line by line.
void apply_config(Settings& settings, Log& log, std::string_view file_bytes);

// Reads the file at `path` (zembrola.ini in the working folder for the server). A missing
// file leaves the defaults; false, logged with the system's reason, when the file is there
// but cannot be read: a server the operator configured must not start as one he did not.
[[nodiscard]] bool load_config(Settings& settings, Log& log, const char* path);

// A number as read, with what the reading passed over in silence.
struct ConfigNumber {
    std::int32_t value = 0;
    std::string_view ignored; // what follows the number, trailing blanks not counted
    bool clamped = false;     // beyond 32 bits, saturated
};

// A switch's value: 1, yes, true or on, and 0, no, false or off, in any case, blanks around
// allowed; any other whole number is on unless it is zero. Anything else gives nothing.
[[nodiscard]] std::optional<bool> parse_switch(std::string_view text);

// Leading white space, optional sign, decimal digits; anything else ends it. No digits
// gives 0; values beyond 32 bits saturate.
[[nodiscard]] ConfigNumber config_read_int(std::string_view text);
std::int32_t config_to_int(std::string_view text);

// "first-last" with 1 <= first <= last <= 65535, blanks allowed around either number;
// anything else gives nothing.
[[nodiscard]] std::optional<SessionPortRange> parse_port_range(std::string_view text);

// A dotted IPv4 address with at most three digits a part, each part 0 to 255 without a
// leading zero, and no other bytes; the address bytes with the first one highest.
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4_strict(std::string_view text);
// The narrowest prefix an address-range key takes.
inline constexpr int min_address_prefix = 8;

// "a.b.c.d" or "a.b.c.d/n" with n 0 to 32, blanks allowed around it; anything else gives
// nothing.
[[nodiscard]] std::optional<AddressRange> parse_address_range(std::string_view text);

// The ranged-integer step: stores the value when it lies in [min, max], else logs.
void config_set_int(Log& log, std::string_view value, std::int32_t min, std::int32_t max,
                    std::int32_t& setting, int line_number, const char* key_name);

} // namespace zembrola
