// Reads zembrola.ini. Bad lines are logged and skipped; nothing here can stop start-up.
#pragma once

#include "base/log.h"
#include "base/settings.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zembrola {

enum class CONFIG_KIND { text, ranged_int, plain_int, list, accept_flag, obsolete_max_ping };

struct CONFIG_KEY {
    const char* name;
    CONFIG_KIND kind;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t ZEMBROLA_SETTINGS::*int_field = nullptr;
    std::string ZEMBROLA_SETTINGS::*text_field = nullptr;
    std::size_t text_field_size = 0; // bytes of the field, terminator included
    std::vector<std::string> ZEMBROLA_SETTINGS::*list_field = nullptr;
    bool ZEMBROLA_SETTINGS::*flag_field = nullptr;
};

// The 33 keys in their fixed order.
std::span<const CONFIG_KEY> config_keys();

// Applies a whole file's bytes, line by line.
void apply_config(ZEMBROLA_SETTINGS& settings, ZEMBROLA_LOG& log, std::string_view file_bytes);

// Reads the file at `path` (zembrola.ini in the working folder for the server).
void load_config(ZEMBROLA_SETTINGS& settings, ZEMBROLA_LOG& log, const char* path);

// Leading white space, optional sign, decimal digits; anything else ends it. No digits
// gives 0; values beyond 32 bits saturate.
std::int32_t config_to_int(std::string_view text);

// The ranged-integer step: stores the value when it lies in [min, max], else logs.
void config_set_int(ZEMBROLA_LOG& log, std::string_view value, std::int32_t min, std::int32_t max,
                    std::int32_t& setting, int line_number, const char* key_name);

} // namespace zembrola
