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
    static FuzzLog log;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    Settings settings;
    apply_config(settings, log, file);

    // Each list value comes from a line of its own; a line holds at most one.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + size / 4095 + 1;
    std::size_t list_values = 0;
    for (const ConfigKey& key : config_keys()) {
        switch (key.kind) {
        case ConfigKind::text: {
            const std::string& text = settings.*key.text_field;
            FUZZ_CHECK(text.size() < key.text_field_size && !holds_zero(text));
            break;
        }
        case ConfigKind::ranged_int:
        case ConfigKind::obsolete_max_ping: {
            const std::int32_t value = settings.*key.int_field;
            FUZZ_CHECK(value >= key.min && value <= key.max);
            break;
        }
        case ConfigKind::list:
            for (const std::string& value : settings.*key.list_field) {
                FUZZ_CHECK(!holds_zero(value) && value.size() < 4095);
                ++list_values;
            }
            break;
        case ConfigKind::port_range: {
            // Either none, or a range the sockets can bind.
            const SessionPortRange range = settings.session_ports;
            FUZZ_CHECK(!range.is_set() ||
                       (range.first >= 1 && range.first <= range.last && range.last <= 65535));
            break;
        }
        case ConfigKind::address_ranges:
            // A range is a whole prefix, and each comes from a line of its own.
            for (const AddressRange& range : settings.*key.address_ranges_field) {
                FUZZ_CHECK(range.prefix >= 0 && range.prefix <= 32);
                ++list_values;
            }
            break;
        case ConfigKind::switch_flag:
            // On or off, whatever the file says.
            FUZZ_CHECK(settings.*key.int_field == 0 || settings.*key.int_field == 1);
            break;
        case ConfigKind::accept_flag:
            break;
        }
    }
    FUZZ_CHECK(list_values <= lines);

    // A line read alone agrees with the file's reading of it: its value lies within it.
    const std::string_view first = file.substr(0, std::min(file.find('\n'), file.size()));
    const ConfigLine line = parse_config_line(first);
    if (line.kind == ConfigLineKind::setting) {
        FUZZ_CHECK(line.key != nullptr);
        FUZZ_CHECK(line.value.data() >= first.data() &&
                   line.value.data() + line.value.size() <= first.data() + first.size());
    }
    return 0;
}
