#include "base/log_encoding.h"

#include <gtest/gtest.h>

using namespace zembrola;

namespace {

constexpr auto gbk = LogEncoding::gbk;
constexpr auto utf8 = LogEncoding::utf8;

TEST(LogEncoding, ChosenFromTheSettingThenTheTerminalAndItsLocale) {
    struct Case {
        LogEncodingSurroundings surroundings;
        LogEncoding expected;
    };
    const Case cases[] = {
        // A pipe or a file keeps GBK whatever the locale says.
        {{nullptr, false, nullptr, nullptr, "en_US.UTF-8"}, gbk},
        {{nullptr, false, "C.UTF-8", nullptr, nullptr}, gbk},
        // A terminal follows the first locale variable that is set and not empty.
        {{nullptr, true, nullptr, nullptr, "en_US.UTF-8"}, utf8},
        {{nullptr, true, nullptr, nullptr, "zh_CN.utf8"}, utf8},
        {{nullptr, true, nullptr, "C.UTF-8", "zh_CN.GBK"}, utf8},
        {{nullptr, true, "zh_CN.GB18030", "C.UTF-8", "en_US.UTF-8"}, gbk},
        {{nullptr, true, "", "", "de_DE.UTF-8@euro"}, utf8},
        {{nullptr, true, "C", nullptr, "en_US.UTF-8"}, gbk},
        {{nullptr, true, nullptr, nullptr, "POSIX"}, gbk},
        {{nullptr, true, nullptr, nullptr, "UTF-8"}, gbk}, // no codeset part
        {{nullptr, true, nullptr, nullptr, nullptr}, gbk},
        // The setting wins over everything, in any case; an unknown one is passed over.
        {{"utf-8", false, nullptr, nullptr, nullptr}, utf8},
        {{"UTF8", false, nullptr, nullptr, nullptr}, utf8},
        {{"gbk", true, nullptr, nullptr, "en_US.UTF-8"}, gbk},
        {{"GBK", true, nullptr, nullptr, "en_US.UTF-8"}, gbk},
        {{"latin1", true, nullptr, nullptr, "en_US.UTF-8"}, utf8},
        {{"", false, nullptr, nullptr, "en_US.UTF-8"}, gbk},
        {{"utf-8 ", false, nullptr, nullptr, nullptr}, gbk},
    };
    for (const Case& c : cases) {
        const auto& s = c.surroundings;
        const auto shown = [](const char* text) { return text == nullptr ? "(unset)" : text; };
        EXPECT_EQ(choose_log_encoding(s), c.expected)
            << shown(s.setting) << " terminal=" << s.stdout_is_terminal << " " << shown(s.lc_all)
            << " " << shown(s.lc_ctype) << " " << shown(s.lang);
    }
}

} // namespace
