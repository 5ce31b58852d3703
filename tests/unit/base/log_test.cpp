#include "base/log.h"
#include "support/capture_log.h"
#include "support/manual_clock.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

std::string line_at(const platform::local_time& when, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string line_at(const platform::local_time& when, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_log_line(when, format, args);
    va_end(args);
    return line;
}

TEST(Log, ChineseTextsAreGbkBytes) { EXPECT_EQ(std::string(TXT_CLEANUP), "\xC7\xE5\xC0\xED..."); }

TEST(Log, LineHasTimeStampAndCrLf) {
    const platform::local_time afternoon{2026, 12, 14, 17, 36, 8, 123};
    const platform::local_time new_year{2027, 1, 1, 0, 0, 5, 7};
    EXPECT_EQ(line_at(afternoon, TXT_CLEANUP), "14/12/2026-17:36:08:123> \xC7\xE5\xC0\xED...\r\n");
    EXPECT_EQ(line_at(new_year, "plain"), "01/01/2027-00:00:05:007> plain\r\n");
    EXPECT_EQ(line_at(afternoon, "ends\n"), "14/12/2026-17:36:08:123> ends\n\r\n");
    EXPECT_EQ(line_at(afternoon, TXT_CANNOT_LISTEN, 27888),
              "14/12/2026-17:36:08:123> \xB4\xED\xCE\xF3:\xB2\xBB\xC4\xDC\xBC\xE0\xCC\xFD"
              "\xB6\xCB\xBF\xDA 27888!\r\n");
}

TEST(Log, OutsideTextIsAValueNeverAFormat) {
    ZEMBROLA_MANUAL_CLOCK clock;
    CAPTURE_LOG log{clock};
    const std::string hostile = "%s%n%d";
    log_message(log, "name %s", hostile.c_str());
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.messages()[0], "name %s%n%d");
}

TEST(Log, ControlBytesOfValuesAreEscapedAndTheFormatsOwnLineBreakKept) {
    const platform::local_time when{2026, 12, 14, 17, 36, 8, 123};
    const std::string stamp = "14/12/2026-17:36:08:123> ";
    const std::pair<std::string, std::string> values[] = {
        {"ann\r\n" + stamp + "fake", "ann\\x0D\\x0A" + stamp + "fake"},
        {"\t\x1B\x7F\x1F", "\\x09\\x1B\\x7F\\x1F"},
        // GBK characters, a trail byte equal to a backslash included, stay as they are.
        {"\xC7\xE5\xB6\x5C \\x41", "\xC7\xE5\xB6\x5C \\x41"},
    };
    for (const auto& [value, shown] : values)
        EXPECT_EQ(line_at(when, "%s", value.c_str()), stamp + shown + "\r\n");
    EXPECT_EQ(line_at(when, "error:%s\n", "bad\n"), stamp + "error:bad\\x0A\n\r\n");
}

TEST(Log, LongLinesAreNotCut) {
    ZEMBROLA_MANUAL_CLOCK clock;
    CAPTURE_LOG log{clock};
    const std::string long_text(5000, 'x');
    log_message(log, "%s", long_text.c_str());
    EXPECT_EQ(log.messages()[0], long_text);
}

} // namespace
