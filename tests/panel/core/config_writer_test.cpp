// zembrola.ini as the panel writes and reads it, and the GBK line files beneath.
#include "core/config_writer.h"
#include "core/gbk.h"
#include "core/panel_texts.h"
#include "core/paths.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

namespace {

// readFile returns an empty text for a file it cannot open, so a caller has to rule that out
// before comparing.
std::string golden(const std::string& name) {
    return readFile(std::string(BRASSWICK_TEST_DATA "/") + name);
}

// The members are filled by position: name, domain, port, user limit, ping, notice lines.
ServerFields defaultFields() {
    return ServerFields{PanelTexts::defaultServerName(), PanelTexts::DefaultDomain,
                        PanelTexts::DefaultPort,         PanelTexts::DefaultMaxUser,
                        PanelTexts::DefaultPing,         PanelTexts::defaultNoticeLines()};
}

// Returns the matching lines in their original spelling and order; only a copy is lowered for the
// search. The key must therefore be passed in lower case, or nothing matches.
Lines withKey(const Lines& lines, const std::string& lowerCaseKey) {
    Lines out;
    for (const std::string& line : lines) {
        std::string lower = line;
        // Only A to Z are shifted ('S' is 83 and becomes 115, 's'), so the bytes of UTF-8
        // characters stay intact.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        // The key may stand anywhere in the line, so a commented-out or indented entry would be
        // found too.
        if (lower.find(lowerCaseKey) != std::string::npos) out.push_back(line);
    }
    return out;
}

} // namespace

TEST(PanelConfigWriter, DefaultsGiveTheGoldenFiles) {
    const struct {
        ServiceMode mode;
        const char* address;
        const char* file;
    } cases[] = {{ServiceMode::Public, "203.0.113.7", "public_defaults.ini"},
                 {ServiceMode::Lan, "192.168.1.20", "lan_defaults.ini"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string expected = golden(c.file);
        // Without this check a missing golden file would show up only as a long text difference.
        ASSERT_FALSE(expected.empty());
        const Lines lines =
            composeConfigLines(c.mode, c.address, defaultFields(), PanelTexts::PublisherSite);
        // The comparison is made on the encoded bytes, so GBK conversion and line ends are covered
        // along with the order of the lines.
        EXPECT_EQ(TextLines::encodeLines(lines), expected);
    }
}

// Nothing is trimmed or checked on the way out: a port of "27888x" and a limit of "-1" reach the
// file unchanged. Only the site gets something added, a closing slash.
TEST(PanelConfigWriter, ValuesAreWrittenAsTheyStand) {
    ServerFields fields{"  a=b  ", "", "27888x", "-1", " 9", {"one", "", "三"}};
    const Lines lines = composeConfigLines(ServiceMode::Lan, " 10.0.0.1", fields, "site");
    // The first seventeen lines come before the values and are skipped; eight value lines and one
    // MotdLine per notice line follow.
    EXPECT_EQ(Lines(lines.begin() + 17, lines.end()),
              Lines({"Public=0", "IP= 10.0.0.1", "ServerName=  a=b  ", "Location=", "URL=site/",
                     "Port=27888x", "MaxUsers=-1", "MaxPing= 9", "MotdLine=one",
                     "MotdLine=", "MotdLine=三"}));
    fields.notice.clear();
    // An empty notice writes no MotdLine at all, which leaves 17 + 8 = 25 lines.
    EXPECT_EQ(composeConfigLines(ServiceMode::Lan, "", fields, "").size(), 25u);
}

// The last of several equal keys wins, whatever its letter case. Blanks in front of key and value
// are dropped and those at the end are kept. The value starts after the first "=", so a later one
// belongs to it, and a line without "=" gives no value.
TEST(PanelConfigWriter, StoredFieldsAreReadLikeTheServerReadsThem) {
    const Lines lines = {
        "; comment ServerName=no",
        "[server]",
        "  servername=First",
        "\tSERVERNAME=  Second  ",
        "Port =1", // blank before "=": not the Port key
        "Location=上海=电信",
        "MinPing=150",
        "MotdLine=a",
        "MotdLine=",
        "# MotdLine=hidden",
        "motdline=b",
        "MaxUsers",
    };
    const StoredFields stored = readStoredFields(lines);
    EXPECT_EQ(stored.name, std::optional<std::string>("Second  "));
    EXPECT_EQ(stored.domain, std::optional<std::string>("上海=电信"));
    EXPECT_EQ(stored.port, std::nullopt);
    EXPECT_EQ(stored.maxUser, std::nullopt);
    // MinPing fills the same field as the MaxPing that composeConfigLines writes; the round trip
    // further down depends on the latter.
    EXPECT_EQ(stored.ping, std::optional<std::string>("150"));
    // Notice lines add up instead of replacing each other, and an empty one counts as a line.
    EXPECT_EQ(stored.notice, std::optional<Lines>({"a", "", "b"}));

    // Only ASCII letters fold: a long s is no "s" to the server.
    EXPECT_EQ(readStoredFields({"ſervername=x"}).name, std::nullopt);
    // No MotdLine means no stored notice, which is not the same as a notice without lines.
    EXPECT_EQ(readStoredFields({}).notice, std::nullopt);
}

TEST(PanelConfigWriter, AnOperatorsOwnLinesAreCarriedOverAndNoneIsMadeUp) {
    const Lines existing = {"Port=27888",
                            "sessionports= 27900-27999",
                            "adminaddress=10.0.0.1",
                            "AdminPassword=old",
                            "SessionPorts=28000-28009",
                            "AdminAddress= 192.168.0.0/16",
                            "adminpassword=  two words, a blank after  "};
    // Three rules meet here: the last SessionPorts wins, AdminAddress lines add up, and the last
    // AdminPassword wins.
    const OperatorLines kept = readStoredFields(existing).carried;
    EXPECT_EQ(kept.sessionPorts, std::optional<std::string>("28000-28009"));
    const Lines with = composeConfigLines(ServiceMode::Lan, "192.168.1.20", defaultFields(),
                                          PanelTexts::PublisherSite, kept);
    // The key is written in its fixed spelling, however the old file spelled it, and the blank
    // after "=" is gone.
    EXPECT_EQ(withKey(with, "sessionports"), Lines{"SessionPorts=28000-28009"});
    // Every admin line counts, in its order: none is the last one winning.
    EXPECT_EQ(withKey(with, "adminaddress"),
              Lines({"AdminAddress=10.0.0.1", "AdminAddress=192.168.0.0/16"}));
    // The password is the last one, as the server reads it, with its blanks at the end.
    EXPECT_EQ(withKey(with, "adminpassword"), Lines{"AdminPassword=two words, a blank after  "});
    const Lines without =
        composeConfigLines(ServiceMode::Lan, "192.168.1.20", defaultFields(),
                           PanelTexts::PublisherSite, readStoredFields({"Port=27888"}).carried);
    EXPECT_EQ(withKey(without, "sessionports"), Lines());
    EXPECT_EQ(withKey(without, "adminaddress"), Lines());
    EXPECT_EQ(withKey(without, "adminpassword"), Lines());
    // Carrying over nothing gives the same lines as leaving the argument out.
    EXPECT_EQ(without, composeConfigLines(ServiceMode::Lan, "192.168.1.20", defaultFields(),
                                          PanelTexts::PublisherSite));
}

// The lines pass through the GBK encoding and back, so this also holds the default texts to
// characters that GBK can represent.
TEST(PanelConfigWriter, WrittenFileReadsBackIntoTheSameFields) {
    const ServerFields fields = defaultFields();
    const StoredFields stored = readStoredFields(TextLines::decodeLines(TextLines::encodeLines(
        composeConfigLines(ServiceMode::Public, "1.2.3.4", fields, PanelTexts::PublisherSite))));
    EXPECT_EQ(*stored.name, fields.name);
    EXPECT_EQ(*stored.domain, fields.domain);
    EXPECT_EQ(*stored.port, fields.port);
    EXPECT_EQ(*stored.maxUser, fields.maxUser);
    EXPECT_EQ(*stored.ping, fields.ping);
    EXPECT_EQ(*stored.notice, fields.notice);
}

// CR followed by LF is one break, while CR alone is a break of its own. "a\rb\r\n\r\n" thus gives
// "a", "b" and one empty line, and a final break opens no further line.
TEST(PanelTextLines, LineBreaksOfEveryKindSplitLines) {
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"no final break", "a\nb", {"a", "b"}},
        {"lone cr", "a\rb\r\n\r\n", {"a", "b", ""}},
        {"gbk", "\xD6\xD0\xB9\xFA\r\n", {"中国"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextLines::decodeLines(c.bytes), c.lines);
    }
}

// Each "\n" ends a line instead of separating two, and join puts one after every line. {"a", ""}
// becomes "a\n\n" and splits back into the same two lines.
TEST(PanelTextLines, FieldTextSplitsIntoLinesAndBack) {
    EXPECT_EQ(TextLines::split(""), Lines());
    EXPECT_EQ(TextLines::split("\n"), Lines({""}));
    EXPECT_EQ(TextLines::split("a\nb"), Lines({"a", "b"}));
    EXPECT_EQ(TextLines::split("a\n\n"), Lines({"a", ""}));
    EXPECT_EQ(TextLines::join({"a", ""}), "a\n\n");
}

// Bytes that are not GBK, or text GBK cannot hold, lose only themselves.
TEST(PanelTextLines, BrokenTextLosesOnlyItsBrokenPart) {
    // The literals are cut before "b" because a hex escape would otherwise take that letter as a
    // further digit. The byte FF becomes U+FFFD, and the characters around it survive.
    EXPECT_EQ(Gbk::toUtf8("a\xFF"
                          "b\xD6\xD0"),
              "a\xEF\xBF\xBD"
              "b中");
    // A lead byte with no second byte behind it is replaced in the same way.
    EXPECT_EQ(Gbk::toUtf8("x\xD6"), "x\xEF\xBF\xBD");
    // The four bytes of one character outside GBK become a single "?", not four.
    EXPECT_EQ(Gbk::fromUtf8("a\xF0\x9F\x98\x80"
                            "b中"),
              "a?b\xD6\xD0");
    EXPECT_EQ(Gbk::fromUtf8("a\xC3"), "a?");
}

TEST(PanelTextLines, FilesFailWithTheSystemTexts) {
    TemporaryFolder dir;
    std::string error;
    const std::string missing = dir.filePath("missing.ini");
    EXPECT_FALSE(TextLines::loadFile(missing, &error));
    // rfind with position 0 tests for a prefix; the rest of the message is the system's own reason
    // and is left open.
    EXPECT_EQ(error.rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << error;
    // The parent folders do not exist, and saveFile does not create them.
    const std::string unwritable = dir.filePath("no/such/folder.ini");
    EXPECT_FALSE(TextLines::saveFile(unwritable, {"x"}, &error));
    EXPECT_EQ(error.rfind("Cannot create file \"" + Paths::native(unwritable) + "\". ", 0), 0u)
        << error;

    const std::string path = dir.filePath("ok.ini");
    EXPECT_TRUE(TextLines::saveFile(path, {"中", ""}, &error));
    // The variable still held the text of the failed save, so success has to clear it.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(readFile(path), "\xD6\xD0\r\n\r\n");
    // Nothing but the file itself is left behind.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>({"ok.ini"}));
}
