#include "base/format_text.h"
#include "platform/console.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;

namespace {

TEST(GbkToUtf8, ALogLineReadsAsItsSourceText) {
    // The texts are kept in UTF-8 in the source and built into GBK: the round trip must give
    // the source back, line break included.
    const std::string line = "16/12/2026-01:02:03:004> " +
                             format_text(TXT_HELLO_WRONG_VERSION, "127.0.0.2", 5000) + "\r\n";
    const auto converted = platform::gbk_to_utf8(line);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(*converted,
              "16/12/2026-01:02:03:004> " +
                  format_text("IP:%s 端口:%i 申请登录服务器! 拒绝:版本错误!", "127.0.0.2", 5000) +
                  "\r\n");
}

#if !defined(_WIN32)
// Windows' own GBK table gives stray bytes private-use characters instead; its console
// keeps GBK, so only the setting would ever convert there.
TEST(GbkToUtf8, BytesThatAreNotGbkBecomeQuestionMarks) {
    const struct {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"plain ASCII\r\n", "plain ASCII\r\n"},
        {"\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"}, // two characters
        {"a\xFF"
         "b",
         "a?b"},
        {"ok\xC4", "ok?"}, // cut short at the end
        {"\xC4\xE3\xFF\xC4\xE3", "\xE4\xBD\xA0?\xE4\xBD\xA0"},
    };
    for (const auto& c : cases) {
        const auto converted = platform::gbk_to_utf8(c.gbk);
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(*converted, c.utf8) << c.gbk;
    }
}
#endif

} // namespace
