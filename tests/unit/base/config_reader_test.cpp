/*
 * Checks the configuration reader from whole files down to single lines. The first table feeds a
 * file's text to apply_config with fresh settings and compares both the resulting values and the
 * complete log, with expected messages built from the same TXT_ formats the program uses. Further
 * tests cover loading from disk, where a missing file is accepted and an unreadable one is not.
 * Others hold the key table against a fixed order, the README and the manual page, so a new key
 * has to be added in all of them. The last table calls parse_config_line alone, without settings
 * or a log.
 */
#include "base/config_reader.h"
#include "base/format_text.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "support/process.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>

using namespace zembrola;
using namespace zembrola::test_support;
using namespace std::string_literals;

namespace {

// The last argument is the value that stays in force, which may come from an earlier line: after
// MaxUsers=10, a refused maxusers=0 is reported with 10, not with the default 50.
std::string range_message(int line, int value, const char* key, int min, int max, int previous) {
    return format_text(TXT_CONFIG_RANGE, line, value, key, min, max, previous);
}
// The line error with what was wrong with the line.
std::string no_equals(int line) {
    // Adjacent string literals join into one format, so the line number fills the common first
    // part and any further argument belongs to the reason after it.
    return format_text(TXT_CONFIG_LINE_ERROR TXT_CONFIG_NO_EQUALS, line);
}
std::string no_key(int line) { return format_text(TXT_CONFIG_LINE_ERROR TXT_CONFIG_NO_KEY, line); }
// The key appears as the file has it, blanks included: "Foo =1" is reported as "Foo ". A known key
// with a blank before the equals sign gets the next message instead.
std::string unknown_key(int line, const char* key) {
    return format_text(TXT_CONFIG_LINE_ERROR TXT_CONFIG_UNKNOWN_KEY, line, key);
}
std::string blank_before_equals(int line, const char* key) {
    return format_text(TXT_CONFIG_LINE_ERROR TXT_CONFIG_BLANK_BEFORE_EQUALS, line, key);
}
// The key is what follows the mark, and it is empty when the mark stands directly before the
// equals sign.
std::string mark_inside(int line, const char* key) {
    return format_text(TXT_CONFIG_LINE_ERROR TXT_CONFIG_BOM_INSIDE, line, key);
}
// The value is expected with its control bytes escaped, so a carriage return and a tab show up as
// \x0D\x09 in text.
std::string not_a_switch(int line, const char* key, const char* value, int previous) {
    return format_text(TXT_CONFIG_SWITCH, line, key, value, previous);
}
// Defined above the table because both are initialised at start-up in order of definition. The
// message has no line number, and it comes before other messages about the same MinPing line.
const std::string obsolete = format_text(TXT_CONFIG_OBSOLETE, "MinPing", "MaxPing");
std::string port_range_error(int line) {
    return format_text(TXT_CONFIG_PORT_RANGE, line, "SessionPorts");
}
std::string admin_address_error(int line) {
    return format_text(TXT_CONFIG_ADDRESS_RANGE, line, "AdminAddress");
}
// The value is what was read before the ignored text: 27888x gives 27888 and "x", while -x holds
// no number and gives 0 and "-x".
std::string ignored_after(int line, const char* key, int value, const char* ignored) {
    return format_text(TXT_CONFIG_NUMBER_TRAILING, line, key, value, ignored);
}
// The value is the 32-bit limit the number was cut to, not what the file says. A range message may
// follow: Port=2147483648 becomes 2147483647, which is still above 65535.
std::string clamped(int line, const char* key, int value) {
    return format_text(TXT_CONFIG_NUMBER_CLAMPED, line, key, value);
}

// One whole file and what it must lead to. The log lists every message in order, so an empty list
// demands silence; the check covers only the settings it names.
struct ConfigCase {
    std::string file;
    std::function<void(const Settings&)> check;
    std::vector<std::string> log;
};

const std::string long_line = "ServerName=" + std::string(5000, 'a') + "\nPort=5\n";

const ConfigCase cases[] = {
    {"port=28000\n", [](auto& s) { EXPECT_EQ(s.port, 28000); }, {}},
    {"Port =28000\n", [](auto& s) { EXPECT_EQ(s.port, 27888); }, {blank_before_equals(1, "Port")}},
    {"ServerName\t = x\nFoo =1\n",
     [](auto& s) { EXPECT_EQ(s.server_name, "Parvo Zembrola"); },
     {blank_before_equals(1, "ServerName"), unknown_key(2, "Foo ")}},
    {"Port= 28000\n", [](auto& s) { EXPECT_EQ(s.port, 28000); }, {}},
    {"  \tPort=1234\r\n", [](auto& s) { EXPECT_EQ(s.port, 1234); }, {}},
    {"MaxUsers=0\n",
     [](auto& s) { EXPECT_EQ(s.max_users, 50); },
     {range_message(1, 0, "MaxUsers", 1, 2147483647, 50)}},
    {"MaxUsers=10\nmaxusers=0\n",
     [](auto& s) { EXPECT_EQ(s.max_users, 10); },
     {range_message(2, 0, "MaxUsers", 1, 2147483647, 10)}},
    {"Port=70000\nPort=-1\n",
     [](auto& s) { EXPECT_EQ(s.port, 27888); },
     {range_message(1, 70000, "Port", 0, 65535, 27888),
      range_message(2, -1, "Port", 0, 65535, 27888)}},
    {"MaxPing=2000\n",
     [](auto& s) { EXPECT_EQ(s.max_ping, 0); },
     {range_message(1, 2000, "MaxPing", 0, 1999, 0)}},
    {"MinPing=100\n", [](auto& s) { EXPECT_EQ(s.max_ping, 100); }, {obsolete}},
    {"minping=5000\n",
     [](auto& s) { EXPECT_EQ(s.max_ping, 0); },
     {obsolete, range_message(1, 5000, "MinPing", 0, 1999, 0)}},
    {"MaxConnSet=7\nConnect_PingCount=0\n",
     [](auto& s) {
         // A value out of range is refused, not moved to the nearest limit: 7 leaves MaxConnSet at
         // 0 although 6 would be allowed.
         EXPECT_EQ(s.max_conn_set, 0);
         EXPECT_EQ(s.connect_ping_count, 4);
     },
     {range_message(1, 7, "MaxConnSet", 0, 6, 0),
      range_message(2, 0, "Connect_PingCount", 1, 2147483647, 4)}},
    // A switch takes the words people write, and any whole number as it always did; anything
    // else keeps the value before it and is told.
    {"Public=yes\nAllowWebAccess=OFF\nConnect_AveragePings=False\n",
     [](auto& s) {
         EXPECT_EQ(s.public_listing, 1);
         EXPECT_EQ(s.allow_web_access, 0);
         EXPECT_EQ(s.connect_average_pings, 0);
     },
     {}},
    {"Public=0\nPublic=True \r\nAllowWebAccess=no\nAllowWebAccess=On\n"
     "Connect_AveragePings=0\nConnect_AveragePings=\tYES\n",
     [](auto& s) {
         // Each switch is turned off first, because one that is on already, as Public is by
         // default, would not show that the word had any effect.
         EXPECT_EQ(s.public_listing, 1);
         EXPECT_EQ(s.allow_web_access, 1);
         EXPECT_EQ(s.connect_average_pings, 1);
     },
     {}},
    {"Public=abc\nAllowWebAccess=-5\nPublic=0\nPublic=1x\nAllowWebAccess=\nPublic=y\n",
     [](auto& s) {
         EXPECT_EQ(s.public_listing, 0);
         EXPECT_EQ(s.allow_web_access, 1);
     },
     {not_a_switch(1, "Public", "abc", 1), not_a_switch(4, "Public", "1x", 0),
      not_a_switch(5, "AllowWebAccess", "", 1), not_a_switch(6, "Public", "y", 0)}},
    // Blanks alone, a line break among them, are no value.
    {"Public=\r\t\nPublic= \r\rno\r\t\n",
     [](auto& s) { EXPECT_EQ(s.public_listing, 0); },
     {not_a_switch(1, "Public", "\\x0D\\x09", 1)}},
    {"Port=27888x\nFloodMsgNb=\n",
     [](auto& s) {
         // 27888 is the default as well, so only the message shows that the digits were read.
         // FloodMsgNb with nothing after the equals sign is not reported, unlike an empty switch.
         EXPECT_EQ(s.port, 27888);
         EXPECT_EQ(s.flood_msg_nb, 0);
     },
     {ignored_after(1, "Port", 27888, "x")}},
    {"Public=99999999999\nAllowWebAccess=-00\n",
     [](auto& s) {
         // For a switch only zero or not zero counts: a number too large for 32 bits is on without
         // a message about clamping, and -00 is off.
         EXPECT_EQ(s.public_listing, 1);
         EXPECT_EQ(s.allow_web_access, 0);
     },
     {}},
    {"Port=4.3535e4\nMaxUsers=99999999999999\nminping=12ms\n",
     [](auto& s) {
         // Reading stops at the first character that is no digit, so 4.3535e4 is 4 and not 43535.
         // The clamped MaxUsers gets no range message because its range ends at that same number.
         EXPECT_EQ(s.port, 4);
         EXPECT_EQ(s.max_users, 2147483647);
         EXPECT_EQ(s.max_ping, 12);
     },
     {ignored_after(1, "Port", 4, ".3535e4"), clamped(2, "MaxUsers", 2147483647), obsolete,
      ignored_after(3, "MinPing", 12, "ms")}},
    {"Port=2147483648\nPort=-x\n",
     [](auto& s) { EXPECT_EQ(s.port, 0); },
     {clamped(1, "Port", 2147483647), range_message(1, 2147483647, "Port", 0, 65535, 27888),
      ignored_after(2, "Port", 0, "-x")}},
    // The edges of 32 bits, trailing blanks and an empty value are no news.
    {"MaxUsers=-2147483648\nFloodMsgNb=+2147483647\nPort= 28000 \t\nMaxPing=\n",
     [](auto& s) {
         // This number just fits 32 bits, so it is not clamped, only refused as below 1. The
         // expected message writes it as -2147483647 - 1, since 2147483648 does not fit an int.
         EXPECT_EQ(s.max_users, 50);
         EXPECT_EQ(s.flood_msg_nb, 2147483647);
         EXPECT_EQ(s.port, 28000);
     },
     {range_message(1, -2147483647 - 1, "MaxUsers", 1, 2147483647, 50)}},
    // A byte-order mark is skipped and told once; further on it spoils its line, and says so.
    {"\xEF\xBB\xBFPort=1234\r\n\xEF\xBB\xBFPort=5\r\n\xEF\xBB\xBF=5\r\n",
     [](auto& s) { EXPECT_EQ(s.port, 1234); },
     {TXT_CONFIG_UTF8_BOM, mark_inside(2, "Port"), mark_inside(3, "")}},
    // A file Notepad saved as UTF-8, with its mark or without: the texts reach the server
    // (and the wire) as GBK. A GBK file is taken as it stands.
    {"\xEF\xBB\xBFServerName=上海之夜\r\nMotdLine=欢迎\r\nPort=41270\r\n",
     [](auto& s) {
         // The four characters take 12 bytes in UTF-8 and 8 in GBK, two each. The literals in the
         // input rely on this source being compiled as UTF-8.
         EXPECT_EQ(s.server_name, "\xC9\xCF\xBA\xA3\xD6\xAE\xD2\xB9");
         EXPECT_EQ(s.motd_lines, (std::vector<std::string>{"\xBB\xB6\xD3\xAD"}));
         EXPECT_EQ(s.port, 41270);
     },
     {TXT_CONFIG_UTF8_BOM}},
    {"ServerName=上海之夜\nLocation=上海\nPort=41270",
     [](auto& s) {
         // Without a mark the encoding has to be recognised from the bytes, and the log says so
         // with a message of its own. With a mark, only the mark is reported.
         EXPECT_EQ(s.server_name, "\xC9\xCF\xBA\xA3\xD6\xAE\xD2\xB9");
         EXPECT_EQ(s.location, "\xC9\xCF\xBA\xA3");
     },
     {TXT_CONFIG_UTF8}},
    {"ServerName=\xC9\xCF\xBA\xA3\r\nLocation=\xD6\xAE\r\n",
     [](auto& s) {
         // 0xC9 would open a two-byte UTF-8 sequence, but 0xCF cannot continue one, so these bytes
         // are not valid UTF-8 and must come through unchanged and unreported.
         EXPECT_EQ(s.server_name, "\xC9\xCF\xBA\xA3");
         EXPECT_EQ(s.location, "\xD6\xAE");
     },
     {}},
    {"\xEF\xBB\xBF", [](auto& s) { EXPECT_EQ(s.port, 27888); }, {TXT_CONFIG_UTF8_BOM}},
    {"MotdLine=first\nMotdLine=\nMotdLine=third\n",
     [](auto& s) {
         // Each MotdLine adds a line in file order, and an empty one is kept as a blank line, not
         // skipped.
         EXPECT_EQ(s.motd_lines, (std::vector<std::string>{"first", "", "third"}));
     },
     {}},
    {"EmulatorDefault=ACCEPT\nGameDefault=deny\nGameBan=x\nGameBan=x\n",
     [](auto& s) {
         // The words accept and deny match in any letter case. A ban given twice is stored twice,
         // as lists are not checked for duplicates.
         EXPECT_TRUE(s.emulator_default_accept);
         EXPECT_FALSE(s.game_default_accept);
         EXPECT_EQ(s.game_ban, (std::vector<std::string>{"x", "x"}));
     },
     {}},
    {"ServerName=" + std::string(100, 'n') + "\n",
     [](auto& s) { EXPECT_EQ(s.server_name, std::string(63, 'n')); },
     {}},
    // The cut counts bytes, so a two-byte GBK character may be split.
    {"Location=" + std::string(70, '\xC7') + "\nIP=" + std::string(40, '1') + "\n",
     [](auto& s) {
         // 63 bytes hold 31 whole two-byte characters and the first half of the 32nd. IP has a
         // shorter limit of 31 bytes.
         EXPECT_EQ(s.location, std::string(63, '\xC7'));
         EXPECT_EQ(s.ip, std::string(31, '1'));
     },
     {}},
    {"ServerName=ab  \nURL=\tx\n",
     [](auto& s) {
         // Blanks on both sides are part of a text value and stay. AdminPassword differs: the
         // blanks before it are dropped and those after it are kept.
         EXPECT_EQ(s.server_name, "ab  ");
         EXPECT_EQ(s.url, "\tx");
     },
     {}},
    {"[server]\n; note\n# note\n\nFoo=1\nNoEquals\n",
     [](auto& s) { EXPECT_EQ(s.port, 27888); },
     {unknown_key(5, "Foo"), no_equals(6)}},
    {"=5\n \t=6\n", [](auto&) {}, {no_key(1), no_key(2)}},
    {"Port=1\nPort=2", [](auto& s) { EXPECT_EQ(s.port, 2); }, {}},
    // A physical line longer than a read is cut; its remainder is the next line.
    {long_line,
     [](auto& s) {
         EXPECT_EQ(s.server_name, std::string(63, 'a'));
         EXPECT_EQ(s.port, 5);
     },
     {no_equals(2)}},
    // Text and list values end at their first zero byte.
    {"MotdLine=abc\0def\nServerName=x\0y\nGameBan=\0z\nPort=12\0003\n"s,
     [](auto& s) {
         // The s suffix keeps the zero bytes in the literal. \0003 is a zero byte followed by the
         // digit 3, as an octal escape takes at most three digits, so Port ends at 12. A GameBan
         // that starts with a zero byte still adds an entry, an empty one.
         EXPECT_EQ(s.motd_lines, (std::vector<std::string>{"abc"}));
         EXPECT_EQ(s.server_name, "x");
         EXPECT_EQ(s.game_ban, (std::vector<std::string>{""}));
         EXPECT_EQ(s.port, 12);
     },
     {}},
    {"SessionPorts=40000-40009\n",
     [](auto& s) {
         EXPECT_EQ(s.session_ports, (SessionPortRange{40000, 40009}));
     },
     {}},
    {"sessionports= 7 - 7 \r\n",
     [](auto& s) {
         // Blanks around either number are accepted, and equal ends make a valid range of one
         // port.
         EXPECT_EQ(s.session_ports, (SessionPortRange{7, 7}));
     },
     {}},
    // A bad range keeps the one before it; without the key there is none.
    {"SessionPorts=1-65535\nSessionPorts=5-4\nSessionPorts=0-10\nSessionPorts=1-65536\n"
     "SessionPorts=10\nSessionPorts=-5-10\nSessionPorts=1x-2\nSessionPorts=1-2-3\n"
     "SessionPorts=\nSessionPorts=-\nSessionPorts=000001-2\n",
     [](auto& s) {
         EXPECT_EQ(s.session_ports, (SessionPortRange{1, 65535}));
     },
     {port_range_error(2), port_range_error(3), port_range_error(4), port_range_error(5),
      port_range_error(6), port_range_error(7), port_range_error(8), port_range_error(9),
      port_range_error(10), port_range_error(11)}},
    {"Port=1\n", [](auto& s) { EXPECT_FALSE(s.session_ports.is_set()); }, {}},
    // Every good line adds an address or a range; a bad one is logged and adds nothing.
    // Ranges wider than /8 would take in strangers, and a leading zero means octal to some
    // readers: both refused.
    {"AdminAddress=127.0.0.5\nadminaddress= 10.1.0.0/16 \r\nAdminAddress=0.0.0.0/0\n"
     "AdminAddress=1.2.3.256\nAdminAddress=1.2.3\nAdminAddress=1.2.3.4/33\n"
     "AdminAddress=1.2.3.4/\nAdminAddress=1.2.3.4x\nAdminAddress=0001.2.3.4\n"
     "AdminAddress=-1.2.3.4\nAdminAddress=\nAdminAddress=1.2.3.4/8/8\n"
     "AdminAddress=010.0.0.1\nAdminAddress=10.0.0.01\nAdminAddress=8.0.0.0/7\n"
     "AdminAddress=9.0.0.0/8\nAdminAddress=0.0.0.0\n",
     [](auto& s) {
         EXPECT_EQ(s.admin_addresses,
                   (std::vector<AddressRange>{
                       {0x7F000005, 32}, {0x0A010000, 16}, {0x09000000, 8}, {0, 32}}));
     },
     {format_text(TXT_CONFIG_ADDRESS_RANGE_WIDE, 3, "AdminAddress", 0, 8), admin_address_error(4),
      admin_address_error(5), admin_address_error(6), admin_address_error(7),
      admin_address_error(8), admin_address_error(9), admin_address_error(10),
      admin_address_error(11), admin_address_error(12), admin_address_error(13),
      admin_address_error(14),
      format_text(TXT_CONFIG_ADDRESS_RANGE_WIDE, 15, "AdminAddress", 7, 8)}},
    {"AdminPassword=  two words  \r\n",
     [](auto& s) { EXPECT_EQ(s.admin_password, "two words  "); },
     {}},
    {"Port=1\n", [](auto& s) { EXPECT_TRUE(s.admin_addresses.empty()); }, {}},
    {"AUTOBAN_SERVER_EXPIRE_TIME=60\nautoban_game_offense_time=7\n",
     [](auto& s) {
         EXPECT_EQ(s.autoban_server_expire_time, 60);
         EXPECT_EQ(s.autoban_game_offense_time, 7);
     },
     {}},
};

TEST(ConfigReader, AppliesEachLineAsDocumented) {
    for (const ConfigCase& c : cases) {
        // Only the first 60 characters name the case in a failure, so the 5000-character line does
        // not flood the output.
        SCOPED_TRACE(c.file.substr(0, 60));
        ManualClock clock;
        CaptureLog log{clock};
        Settings settings;
        apply_config(settings, log, c.file);
        c.check(settings);
        // Comparing the whole list makes an extra, missing or reordered message fail, not just a
        // wrong one.
        EXPECT_EQ(log.messages(), c.log);
    }
}

TEST(ConfigReader, MissingFileKeepsDefaultsAndSaysSo) {
    ManualClock clock;
    CaptureLog log{clock};
    Settings settings;
    // True means start-up may go on with the defaults; the log message is the only sign that no
    // file was read.
    EXPECT_TRUE(load_config(settings, log, "/nonexistent/zembrola.ini"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{TXT_CONFIG_MISSING});
    EXPECT_EQ(settings.port, 27888);
    EXPECT_EQ(settings.server_name, "Parvo Zembrola");
    EXPECT_EQ(settings.autoban_server_reset_time, 21600);
}

// A file that is there but cannot be read is no missing file: start-up must stop.
TEST(ConfigReader, AFileThatCannotBeReadIsToldApartFromAMissingOne) {
    TempDir dir;
    // A directory under the file's name exists but cannot be read as a file, and this works even
    // for a user whom file permissions would not stop.
    std::filesystem::create_directory(dir.path() / "zembrola.ini");
    struct {
        std::string path;
        std::string reason; // empty: whatever the system says
    } unreadable[] = {
        {(dir.path() / "zembrola.ini").string(), std::strerror(EISDIR)},
#if defined(__linux__)
        // Opens, then fails at the first read.
        {"/proc/self/mem", std::strerror(EIO)},
#endif
    };
#if defined(_WIN32)
    // The system's wording for a directory is not fixed here, so the exact comparison is skipped;
    // the checks for the path and for a reason that is not empty still apply.
    unreadable[0].reason.clear();
#endif
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.path);
        ManualClock clock;
        CaptureLog log{clock};
        Settings settings;
        EXPECT_FALSE(load_config(settings, log, c.path.c_str()));
        // Must stop the test on failure, as the next line takes the first message.
        ASSERT_EQ(log.messages().size(), 1u);
        const std::string told = log.messages()[0];
        if (!c.reason.empty()) {
            EXPECT_EQ(told, format_text(TXT_CONFIG_UNREADABLE, c.path.c_str(), c.reason.c_str()));
        }
        EXPECT_NE(told.find(c.path), std::string::npos) << told;
        EXPECT_EQ(told.find("()"), std::string::npos) << "no reason given: " << told;
    }
    // A readable file beside them still loads.
    dir.write_file("good.ini", "Port=1234\n");
    ManualClock clock;
    CaptureLog log{clock};
    Settings settings;
    // The failures above must leave nothing behind that affects a later load, and a clean file
    // must load without any message.
    EXPECT_TRUE(load_config(settings, log, (dir.path() / "good.ini").string().c_str()));
    EXPECT_EQ(settings.port, 1234);
    EXPECT_TRUE(log.messages().empty());
}

TEST(ConfigReader, KeyTableHasTheDocumentedOrder) {
    const char* expected[] = {"ServerName",
                              "MaxUsers",
                              "Port",
                              "Public",
                              "Location",
                              "IP",
                              "URL",
                              "FloodMsgNb",
                              "FloodMsgTime",
                              "MinPing",
                              "MaxConnSet",
                              "MotdLine",
                              "EmulatorDefault",
                              "GameDefault",
                              "EmulatorAccept",
                              "EmulatorBan",
                              "GameAccept",
                              "GameBan",
                              "AllowWebAccess",
                              "Game_FloodMsgNb",
                              "Game_FloodMsgTime",
                              "Join_FloodMsgNb",
                              "Join_FloodMsgTime",
                              "Connect_PingCount",
                              "Connect_AveragePings",
                              "AutoBan_Server_Offense_Limit",
                              "AutoBan_Server_Offense_Time",
                              "AutoBan_Server_Expire_Time",
                              "AutoBan_Server_Temp_Limit",
                              "AutoBan_Server_Reset_Time",
                              "AutoBan_Game_Offense_Limit",
                              "AutoBan_Game_Offense_Time",
                              "MaxPing",
                              "SessionPorts",
                              "AdminAddress",
                              "AdminPassword",
                              "MaxUsersPerAddress"};
    const auto keys = config_keys();
    // Stops before the loop when the sizes differ, as a longer key table would be read past the
    // end of the expected names. A new key therefore needs its entry here, at the same position.
    ASSERT_EQ(keys.size(), std::size(expected));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_STREQ(keys[i].name, expected[i]);
}

TEST(ConfigReader, ReadmeDocumentsEveryKey) {
    // The build supplies the source directory as a string literal, which joins with the file name
    // after it.
    std::ifstream readme(ZEMBROLA_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme);
    std::stringstream text;
    text << readme.rdbuf();
    // Looks for the start of a table row with the name in backquotes. The closing one matters:
    // without it, the row for MaxUsersPerAddress would also satisfy MaxUsers.
    for (const ConfigKey& key : config_keys())
        EXPECT_NE(text.str().find("| `" + std::string(key.name) + "`"), std::string::npos)
            << key.name;
}

// The keys the manual page's SETTINGS section names in bold in its item heads: the bold
// words of each line after a ".TP" (every other argument of ".BR", quotes taken off).
std::vector<std::string> manual_page_keys() {
    // If the page cannot be opened, the first getline fails and the list stays empty, which the
    // caller checks for.
    std::ifstream page(ZEMBROLA_SOURCE_DIR "/packaging/zembrola.1");
    std::vector<std::string> keys;
    std::string line;
    bool in_settings = false;
    bool item_head = false;
    while (std::getline(page, line)) {
        // Each section heading sets this anew, so the items of later sections are left out.
        if (line.starts_with(".SH ")) in_settings = line == ".SH SETTINGS";
        if (!in_settings) continue;
        // Takes over what the previous line set before the next statement overwrites it: only the
        // line right after a .TP is an item head.
        const bool head = item_head;
        item_head = line == ".TP";
        if (!head) continue;
        if (line.starts_with(".B ")) keys.push_back(line.substr(3));
        if (!line.starts_with(".BR ")) continue;
        // std::quoted keeps a quoted argument with blanks as one word. A head of MinPing, a quoted
        // comma with a blank, and MaxPing gives three arguments, of which numbers 0 and 2 are the
        // bold keys.
        std::vector<std::string> arguments;
        std::istringstream words(line.substr(4));
        std::string word;
        while (words >> std::quoted(word)) arguments.push_back(word);
        for (std::size_t i = 0; i < arguments.size(); i += 2) keys.push_back(arguments[i]);
    }
    return keys;
}

// A key the reader learns must be documented where operators look: `man zembrola`.
TEST(ConfigReader, ManualPageDocumentsEveryKey) {
    const std::vector<std::string> documented = manual_page_keys();
    // An empty list would make every key below fail, so this stops first and names the real cause.
    ASSERT_FALSE(documented.empty()) << "no SETTINGS items found";
    for (const ConfigKey& key : config_keys())
        EXPECT_NE(std::find(documented.begin(), documented.end(), key.name), documented.end())
            << key.name;
}

} // namespace

namespace {

// One line and what the parser must make of it. The value is compared for settings only; the other
// kinds must return no key.
struct ParseCase {
    std::string_view line;
    ConfigLineKind kind;
    const char* key; // for a setting
    std::string_view value;
};

// What the whole-file cases above cannot tell apart: where the key ends, and that a
// line which changes nothing is no error.
const ParseCase parse_cases[] = {
    {"Port=5\r\r\n", ConfigLineKind::setting, "Port", "5"},
    {"Port\rjunk=5", ConfigLineKind::setting, "Port", "5"},
    {"Port=a\rb", ConfigLineKind::setting, "Port", "a\rb"},
    {"Port=5=6", ConfigLineKind::setting, "Port", "5=6"},
    {"\t port=  \t5 ", ConfigLineKind::setting, "Port", "\t5 "},
    {"  ;Port=1", ConfigLineKind::nothing, nullptr, ""},
    {"\t[Port]=1", ConfigLineKind::nothing, nullptr, ""},
    {" #", ConfigLineKind::nothing, nullptr, ""},
    {"\r\n", ConfigLineKind::nothing, nullptr, ""},
    {" \t ", ConfigLineKind::nothing, nullptr, ""},
    {"Port\t=5", ConfigLineKind::error, nullptr, ""},
    {"Port", ConfigLineKind::error, nullptr, ""},
    {"=Port", ConfigLineKind::error, nullptr, ""},
};

TEST(ConfigReader, ParsesOneLineWithoutApplyingIt) {
    for (const ParseCase& c : parse_cases) {
        SCOPED_TRACE(std::string(c.line));
        // Nothing is applied or logged here, so a line with an error and one that changes nothing
        // can differ only by their kind.
        const ConfigLine parsed = parse_config_line(c.line);
        EXPECT_EQ(parsed.kind, c.kind);
        if (c.key == nullptr) {
            EXPECT_EQ(parsed.key, nullptr);
            continue;
        }
        // Stops the test before the null pointer would be followed below.
        ASSERT_NE(parsed.key, nullptr);
        // The name is the key table's spelling, so " port" in the file comes back as Port.
        EXPECT_STREQ(parsed.key->name, c.key);
        // The value starts after the first equals sign, so Port=5=6 gives "5=6". Blanks and
        // carriage returns inside it stay; those of the line ending are gone.
        EXPECT_EQ(parsed.value, c.value);
    }
}

} // namespace
