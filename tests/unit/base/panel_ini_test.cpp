// The zembrola.ini files the panel writes, read back by the server: every key known, no
// complaint in the log, and every value kept whole under its key, so the two cannot drift.
#include "base/config_reader.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

std::string read_file(const std::string& path) {
    // Binary mode keeps the CR of each line ending on platforms that would translate it. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const ConfigKey* key_named(std::string_view name) {
    // The match is exact, case included. The pointer leads into the config_keys() table, so lines
    // that repeat a key get the same pointer and can be gathered under it.
    for (const ConfigKey& key : config_keys())
        if (name == key.name) return &key;
    return nullptr;
}

// Each written line must land in its field byte for byte.
void expect_every_line_kept(const std::string& file, const Settings& settings) {
    // A list key may take several lines, so its values are gathered here and compared at the end.
    // The other kinds are checked line by line against settings to which the whole file has been
    // applied, so a text or number key written twice with different values fails.
    std::map<const ConfigKey*, std::vector<std::string>> lists;
    std::istringstream lines(file);
    std::string line;
    int line_number = 0;
    while (std::getline(lines, line)) {
        ++line_number;
        SCOPED_TRACE(testing::Message() << "line " << line_number << ": " << line);
        // getline takes off the LF alone, so the CR is still the last byte.
        ASSERT_TRUE(line.ends_with('\r')) << "the panel ends its lines with CR LF";
        line.pop_back();
        // The first equals sign splits the line, so a value may hold more of them.
        const std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos);
        const ConfigKey* key = key_named(line.substr(0, equals));
        // A fatal assertion ends this function only; the calling test goes on.
        ASSERT_NE(key, nullptr) << "a key the server does not know by this exact name";
        const std::string value = line.substr(equals + 1);
        switch (key->kind) {
        case ConfigKind::text:
            // Strictly less: with a field size of 32, 31 bytes pass and 32 do not.
            EXPECT_LT(value.size(), key->text_field_size) << "the server would cut it";
            EXPECT_EQ(settings.*key->text_field, value);
            break;
        case ConfigKind::ranged_int:
            // Compared as text, so the spelling counts too: 030 read as 30 would fail.
            EXPECT_EQ(std::to_string(settings.*key->int_field), value);
            break;
        case ConfigKind::switch_flag:
            EXPECT_TRUE(value == "0" || value == "1") << "the panel writes switches as 0 or 1";
            EXPECT_EQ(std::to_string(settings.*key->int_field), value);
            break;
        case ConfigKind::list:
            lists[key].push_back(value);
            break;
        case ConfigKind::accept_flag:
            EXPECT_EQ(settings.*key->flag_field, value == "Accept");
            break;
        case ConfigKind::obsolete_max_ping:
            ADD_FAILURE() << "the panel writes an obsolete key";
            break;
        case ConfigKind::port_range:
        case ConfigKind::address_ranges:
            ADD_FAILURE() << "the panel writes a key it leaves to the operator";
            break;
        }
    }
    // Whole lists are compared, so a missing, doubled or reordered line shows.
    for (const auto& [key, values] : lists) EXPECT_EQ(settings.*key->list_field, values);
}

TEST(PanelIni, TheServerReadsEveryFileThePanelWritesWithoutComplaint) {
    struct Case {
        const char* file;
        int public_listing;
        const char* ip;
    };
    for (const Case& c : {Case{"public_defaults.ini", 1, "203.0.113.7"},
                          Case{"lan_defaults.ini", 0, "192.168.1.20"}}) {
        SCOPED_TRACE(c.file);
        const std::string file =
            read_file(std::string(ZEMBROLA_SOURCE_DIR) + "/tests/panel/data/" + c.file);
        ASSERT_FALSE(file.empty());
        ManualClock clock;
        CaptureLog log{clock};
        Settings settings;
        apply_config(settings, log, file);
        // Comparing the messages themselves, and not their count, prints the complaint when this
        // fails.
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
        expect_every_line_kept(file, settings);

        // The values that tell a public server from a LAN one, and the panel's own defaults.
        EXPECT_EQ(settings.public_listing, c.public_listing);
        EXPECT_EQ(settings.ip, c.ip);
        EXPECT_EQ(settings.port, 27888);
        EXPECT_EQ(settings.max_users, 30);
        EXPECT_EQ(settings.max_ping, 300);
        EXPECT_EQ(settings.url, "www.brasswick.example/");
        EXPECT_EQ(settings.motd_lines.size(), 11u);
        EXPECT_EQ(settings.autoban_server_offense_limit, 1);
        EXPECT_EQ(settings.autoban_server_reset_time, 36000);
    }
}

// The sample shipped beside the programs: read without a complaint, and it changes nothing,
// so a server started on it behaves as one without a file.
TEST(PanelIni, TheShippedSampleHoldsTheDefaults) {
    const std::string file =
        read_file(std::string(ZEMBROLA_SOURCE_DIR) + "/packaging/zembrola.ini");
    // Needed because a sample that could not be read would leave the defaults as they are, and the
    // comparisons below would then pass without testing anything.
    ASSERT_FALSE(file.empty());
    ManualClock clock;
    CaptureLog log{clock};
    Settings settings;
    apply_config(settings, log, file);
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    // Made fresh and not passed to apply_config, so a default changed in Settings moves the
    // expectation with it, and the sample then has to follow.
    const Settings defaults;
    EXPECT_EQ(settings.server_name, defaults.server_name);
    EXPECT_EQ(settings.location, defaults.location);
    EXPECT_EQ(settings.port, defaults.port);
    EXPECT_EQ(settings.max_users, defaults.max_users);
    EXPECT_EQ(settings.max_ping, defaults.max_ping);
    EXPECT_EQ(settings.public_listing, defaults.public_listing);
    EXPECT_FALSE(settings.session_ports.is_set());
}

} // namespace
