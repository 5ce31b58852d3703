// zembrola.ini in the encoding it was saved in: GBK as the panel writes it new, UTF-8 as
// Notepad saves it (with a byte-order mark, or without one).
#include "core/gbk.h"
#include "core/panel_texts.h"
#include "core/text_lines.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

namespace {

const std::string kBom = "\xEF\xBB\xBF";

// An operator's file in UTF-8 text, with the given line break.
std::string operatorsFile(const std::string& br) {
    return "ServerName=上海之夜" + br + "Location=上海" + br + "Port=41270" + br +
           "MotdLine=欢迎来玩！" + br + "MotdLine=second";
}

// A start with the LAN mode remembered, so that it rewrites the file from the fields.
struct Restarted {
    explicit Restarted(const std::string& folderFile = {}) {
        if (!folderFile.empty()) p.os.writeProgramFile("zembrola.ini", folderFile);
        p.os.settings.values["IpType"] = "InIp";
        EXPECT_TRUE(p->FormCreate());
        p.os.settle();
    }
    FakePanel p;
};

} // namespace

TEST(PanelIniEncoding, EveryEncodingIsReadRewrittenInItselfAndReadAgain) {
    const struct {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
    } cases[] = {
        {"GBK, CR LF", Gbk::fromUtf8(operatorsFile("\r\n")), TextEncoding::Gbk},
        {"UTF-8 with a mark, CR LF", kBom + operatorsFile("\r\n"), TextEncoding::Utf8WithBom},
        {"UTF-8 with a mark, LF", kBom + operatorsFile("\n"), TextEncoding::Utf8WithBom},
        {"UTF-8, LF", operatorsFile("\n"), TextEncoding::Utf8},
        {"UTF-8, mixed breaks",
         "ServerName=上海之夜\r\nLocation=上海\nPort=41270\r\nMotdLine=欢迎来玩！\rMotdLine=second",
         TextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextLines::detectEncoding(c.bytes), c.encoding);
        Restarted first(c.bytes);
        FakeView& view = first.p.view;
        EXPECT_EQ(view.text(Control::Server_Name), "上海之夜");
        EXPECT_EQ(view.text(Control::Server_Domain), "上海");
        EXPECT_EQ(view.text(Control::Server_Port), "41270");
        EXPECT_EQ(view.lines(Control::SerVer_PublicNotice), Lines({"欢迎来玩！", "second"}));
        EXPECT_TRUE(view.shown.empty());
        // The backup is the file as it was, every line closed with CR LF.
        EXPECT_EQ(first.p.os.readProgramFile("zembrola.ini.bak"),
                  TextLines::endLinesWithCrLf(c.bytes));

        // Rewritten by the mode in its own encoding, the mark at its head where it was.
        const std::string rewritten = first.p.os.readProgramFile("zembrola.ini");
        EXPECT_EQ(TextLines::detectEncoding(rewritten), c.encoding);
        const std::string name =
            c.encoding == TextEncoding::Gbk ? Gbk::fromUtf8("上海之夜") : std::string("上海之夜");
        EXPECT_NE(rewritten.find("\r\nServerName=" + name + "\r\n"), std::string::npos);
        EXPECT_EQ(rewritten.starts_with(kBom), c.encoding == TextEncoding::Utf8WithBom);

        // Read again by the next start: the same fields, and byte for byte the same file.
        Restarted again(rewritten);
        EXPECT_EQ(again.p.view.text(Control::Server_Name), "上海之夜");
        EXPECT_EQ(again.p.view.lines(Control::SerVer_PublicNotice),
                  Lines({"欢迎来玩！", "second"}));
        EXPECT_EQ(again.p.os.readProgramFile("zembrola.ini"), rewritten);
    }
}

// A mark alone, before an ASCII key, is no part of that key either.
TEST(PanelIniEncoding, AByteOrderMarkIsNeverPartOfTheFirstKey) {
    Restarted r(kBom + "Port=41270\r\n");
    EXPECT_EQ(r.p.view.text(Control::Server_Port), "41270");
    EXPECT_TRUE(r.p.os.readProgramFile("zembrola.ini").starts_with(kBom + "AllowWebAccess=1\r\n"));
}

// ASCII only, or bytes that are no UTF-8, read as GBK; a new file is written in GBK.
TEST(PanelIniEncoding, WhatIsNotClearlyUtf8IsGbk) {
    EXPECT_EQ(TextLines::detectEncoding("Port=1\r\n"), TextEncoding::Gbk);
    EXPECT_EQ(TextLines::detectEncoding("ServerName=\xC9\xCF\xBA\xA3"), TextEncoding::Gbk);
    // Overlong, a surrogate, cut short: no UTF-8.
    for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "a\xE4\xB8"})
        EXPECT_EQ(TextLines::detectEncoding(bad), TextEncoding::Gbk) << bad;
    FakePanel p;
    p.os.settings.values["IpType"] = "InIp";
    p.os.settings.keyExists = true;
    p->FillDefaults();
    p->ButtonInIPClick();
    p.os.settle();
    const std::string written = p.os.readProgramFile("zembrola.ini");
    EXPECT_NE(written.find("\r\nLocation=" + Gbk::fromUtf8(PanelTexts::DefaultDomain) + "\r\n"),
              std::string::npos);
}

// What the file's encoding cannot hold is refused with a message, not saved as '?'.
TEST(PanelIniEncoding, ATextTheEncodingCannotHoldIsRefusedNotReplaced) {
    const std::string grin = "\xF0\x9F\x98\x80"; // no GBK character
    const struct {
        const char* name;
        std::string file;
        bool refused;
    } cases[] = {
        {"GBK file", "Port=41270\r\n", true},
        {"UTF-8 file", kBom + "Port=41270\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanel p;
        p.os.writeProgramFile("zembrola.ini", c.file);
        ASSERT_TRUE(p->FormCreate());
        p.os.settle();
        p.view.type(Control::Server_Name, "笑" + grin);
        p->ButtonInIPClick();
        p.os.settle();
        const std::string written = p.os.readProgramFile("zembrola.ini");
        if (c.refused) {
            ASSERT_EQ(p.view.shown.size(), 1u);
            EXPECT_NE(p.view.shown[0].text.find("GBK"), std::string::npos);
            EXPECT_NE(p.view.shown[0].text.find("ServerName=笑" + grin), std::string::npos);
            EXPECT_EQ(written, c.file);
            EXPECT_FALSE(p.os.settings.values.count("IpType"));
            EXPECT_TRUE(p.view.red.empty());
        } else {
            EXPECT_TRUE(p.view.shown.empty());
            EXPECT_NE(written.find("\r\nServerName=笑" + grin + "\r\n"), std::string::npos);
        }
    }
}
