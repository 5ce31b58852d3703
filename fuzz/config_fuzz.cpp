// The configuration reader on a whole zembrola.ini: whatever the file holds, every setting
// ends within its field size and its range, and no value keeps a zero byte.
#include "base/config_reader.h"
#include "fuzz_support.h"

#include <algorithm>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

bool holds_zero(const std::string& text) { return text.find('\0') != std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FUZZ_LOG log;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    ZEMBROLA_SETTINGS settings;
    apply_config(settings, log, file);

    // Each list value comes from a line of its own; a line holds at most one.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + size / 4095 + 1;
    std::size_t list_values = 0;
    for (const CONFIG_KEY& key : config_keys()) {
        switch (key.kind) {
        case CONFIG_KIND::text: {
            const std::string& text = settings.*key.text_field;
            FUZZ_CHECK(text.size() < key.text_field_size && !holds_zero(text));
            break;
        }
        case CONFIG_KIND::ranged_int:
        case CONFIG_KIND::obsolete_max_ping: {
            const std::int32_t value = settings.*key.int_field;
            FUZZ_CHECK(value >= key.min && value <= key.max);
            break;
        }
        case CONFIG_KIND::list:
            for (const std::string& value : settings.*key.list_field) {
                FUZZ_CHECK(!holds_zero(value) && value.size() < 4095);
                ++list_values;
            }
            break;
        case CONFIG_KIND::port_range: {
            // Either none, or a range the sockets can bind.
            const SESSION_PORT_RANGE range = settings.session_ports;
            FUZZ_CHECK(!range.is_set() ||
                       (range.first >= 1 && range.first <= range.last && range.last <= 65535));
            break;
        }
        case CONFIG_KIND::address_ranges:
            // A range is a whole prefix, and each comes from a line of its own.
            for (const ADDRESS_RANGE& range : settings.*key.address_ranges_field) {
                FUZZ_CHECK(range.prefix >= 0 && range.prefix <= 32);
                ++list_values;
            }
            break;
        case CONFIG_KIND::plain_int:
        case CONFIG_KIND::accept_flag:
            break;
        }
    }
    FUZZ_CHECK(list_values <= lines);

    // A line read alone agrees with the file's reading of it: its value lies within it.
    const std::string_view first = file.substr(0, std::min(file.find('\n'), file.size()));
    const CONFIG_LINE line = parse_config_line(first);
    if (line.kind == CONFIG_LINE_KIND::setting) {
        FUZZ_CHECK(line.key != nullptr);
        FUZZ_CHECK(line.value.data() >= first.data() &&
                   line.value.data() + line.value.size() <= first.data() + first.size());
    }
    return 0;
}
