// Start-up: its order, its failure paths, the defaults it puts in and the help text.
#include "core/panel_texts.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

namespace {

// A file as an operator may have left it: LF breaks, a comment, own values.
const std::string kOperatorsFile =
    "; kept by hand\nServerName=Mine\nPort=28000\nMaxUsers=12\nMaxPing=150\n"
    "Location=\xC9\xCF\xBA\xA3\nMotdLine=first\nMotdLine=\nMotdLine=third";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Start-up with every answer of the network given.
bool started(FakePanel& p) {
    const bool result = p->FormCreate();
    p.os.settle();
    return result;
}

} // namespace

TEST(PanelStartup, RunsInOrder) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=1\n");
    p.os.settings.values["IpType"] = "OutIp";
    p.os.settings.values["HideServerProcess"] = "True";
    ASSERT_TRUE(started(p));

    const Journal& j = p.os.journal;
    const std::vector<long> order = {
        indexOf(j, "lock " + PanelTexts::Title),
        indexOf(j, "taskbar.hide"),
        indexOf(j, "tray.show"),
        indexOf(j, "shortcut"),
        indexOf(j, "process.kill Zembrola"), // FillDefaults changes the fields
        indexOf(j, "settings.createKey"),
        indexOf(j, "settings.read IpType"),
        indexOf(j, "settings.write IpType=OutIp"),
        indexOf(j, "settings.read HideServerProcess"),
        indexOf(j, "settings.write HideServerProcess=True"),
        lastIndexOf(j, "net.local"),
        lastIndexOf(j, "net.get " + PanelTexts::DefaultLookupPageAddress),
        indexOf(j, "tray.balloon"),
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_GE(order[i], 0) << i;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << i;
        }
    }
    EXPECT_EQ(filtered(j, "net.local").size(), 2u); // the mode action's refresh, then the last step
    EXPECT_EQ(p.view.toolTip, PanelTexts::TrayToolTip);
    EXPECT_EQ(p.view.balloons,
              std::vector<std::string>({"提示:|Tornhalle系统[个人版]初始化完成...\r.|10000"}));
    EXPECT_TRUE(p.view.checked);
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "203.0.113.7");
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini.bak"), "Port=1\r\n");
    EXPECT_TRUE(contains(p.os.readProgramFile("zembrola.ini"), "\r\nPort=1\r\n"));
    EXPECT_TRUE(contains(p.os.readProgramFile("zembrola.ini"), "\r\nPublic=1\r\n"));
    EXPECT_TRUE(p.view.shown.empty());
    EXPECT_FALSE(p.view.busy);
}

TEST(PanelStartup, SecondCopyEndsBeforeTouchingAnything) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=1\r\n");
    p.os.lock.heldElsewhere = true;
    EXPECT_FALSE(started(p));
    ASSERT_EQ(p.view.shown.size(), 1u);
    EXPECT_EQ(p.view.shown[0].text, "程序已经运行！");
    EXPECT_EQ(p.view.shown[0].caption, "提示");
    EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(p.os.journal, Journal({"lock " + PanelTexts::Title, "dialog 程序已经运行！"}));
    EXPECT_EQ(filesIn(p.os.folder.path()), std::vector<std::string>({"zembrola.ini"}));
}

// Each failing step ends start-up there; what came before stays done.
TEST(PanelStartup, FailingStepsEndStartUp) {
    const struct {
        const char* name;
        bool configPresent;
        bool keyRefused;
        bool pageFails;
        bool hideRefused;
        std::string message;
        std::string lastEntry;
    } cases[] = {
        {"zembrola.ini unreadable", false, false, false, false, "Cannot open file \"%1\". ",
         "shortcut"},
        {"key cannot be created", true, true, false, false, "Failed to create key Brasswick",
         "settings.createKey"},
        {"look-up fails in the remembered mode", true, false, true, false,
         "Public address look-up: Connection refused",
         "net.get " + PanelTexts::DefaultLookupPageAddress},
        {"check box value cannot be written", true, false, false, true,
         "Failed to set data for 'HideServerProcess'", "settings.refused HideServerProcess"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanel p;
        if (c.configPresent) p.os.writeProgramFile("zembrola.ini", "Port=1\r\n");
        p.os.settings.refuseCreate = c.keyRefused;
        p.os.settings.values["IpType"] = "OutIp";
        p.os.settings.values["HideServerProcess"] = "True";
        if (c.pageFails) p.os.net.page = HttpResult{false, {}, "Connection refused"};
        if (c.hideRefused) p.os.settings.refusedNames.insert("HideServerProcess");
        EXPECT_TRUE(started(p));

        ASSERT_EQ(p.view.shown.size(), 1u);
        const std::string expected = replaced(c.message, "%1", p.os.programFile("zembrola.ini"));
        EXPECT_EQ(p.view.shown[0].text.rfind(expected, 0), 0u) << p.view.shown[0].text;
        EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Stop);
        EXPECT_EQ(p.view.shown[0].caption, PanelTexts::Title);
        // Nothing after the failing step: the dialog is the last thing but for Stop lines.
        const long last = lastIndexOf(p.os.journal, c.lastEntry);
        ASSERT_GE(last, 0);
        for (std::size_t i = static_cast<std::size_t>(last) + 1; i < p.os.journal.size(); ++i) {
            const std::string& entry = p.os.journal[i];
            for (const char* later : {"settings", "net", "tray", "shortcut"})
                EXPECT_NE(entry.rfind(later, 0), 0u) << entry;
        }
        EXPECT_TRUE(p.view.balloons.empty());
        // Only the last row gets past the remembered mode, which rewrites the file.
        const std::string config = p.os.readProgramFile("zembrola.ini");
        if (c.hideRefused) {
            EXPECT_TRUE(contains(config, "\r\nPublic=1\r\n"));
        } else {
            EXPECT_EQ(config, c.configPresent ? "Port=1\r\n" : "");
        }
        EXPECT_EQ(fileExists(p.os.programFile("zembrola.ini.bak")), c.configPresent);
        // The box is set before its value is written, so it shows the value that failed.
        EXPECT_EQ(p.view.checked, c.hideRefused);
    }
}

TEST(PanelStartup, FirstRunOnlyWritesTheBackup) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=1\nMotdLine=\xD6\xD0");
    EXPECT_TRUE(started(p));
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "Port=1\nMotdLine=\xD6\xD0");
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini.bak"), "Port=1\r\nMotdLine=\xD6\xD0\r\n");
    EXPECT_TRUE(filtered(p.os.journal, "settings.write").empty());
    EXPECT_EQ(p.view.balloons.size(), 1u);
}

// Bytes that are no GBK have no text in the panel; the backup still holds them as they were.
TEST(PanelStartup, BackupKeepsBytesThatAreNotGbk) {
    FakePanel p;
    const std::string broken = "ServerName=\x80\xFF\xA3\r\nLocation=\xD6\nPort=1";
    p.os.writeProgramFile("zembrola.ini", broken);
    EXPECT_TRUE(started(p));
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), broken);
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini.bak"),
              "ServerName=\x80\xFF\xA3\r\nLocation=\xD6\r\nPort=1\r\n");
}

TEST(PanelStartup, RememberedModeKeepsTheOperatorsSettings) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", kOperatorsFile);
    p.os.settings.values["IpType"] = "InIp";
    EXPECT_TRUE(started(p));

    EXPECT_EQ(p.view.text(Control::Server_Name), "Mine");
    EXPECT_EQ(p.view.text(Control::Server_Domain), "上海");
    EXPECT_EQ(p.view.text(Control::Server_Port), "28000");
    EXPECT_EQ(p.view.text(Control::Server_MaxUser), "12");
    EXPECT_EQ(p.view.text(Control::Server_Ping), "150");
    EXPECT_EQ(p.view.lines(Control::SerVer_PublicNotice), Lines({"first", "", "third"}));
    const std::string written = p.os.readProgramFile("zembrola.ini");
    const std::string tail = "IP=192.168.1.20\r\nServerName=Mine\r\nLocation=\xC9\xCF\xBA\xA3\r\n"
                             "URL=www.brasswick.example/\r\nPort=28000\r\nMaxUsers=12\r\n"
                             "MaxPing=150\r\nMotdLine=first\r\nMotdLine=\r\nMotdLine=third\r\n";
    EXPECT_TRUE(written.ends_with(tail)) << written;
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini.bak"),
              replaced(kOperatorsFile, "\n", "\r\n") + "\r\n");
}

TEST(PanelStartup, MissingKeysKeepTheirDefaults) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=28000\r\n");
    EXPECT_TRUE(started(p));
    EXPECT_EQ(p.view.text(Control::Server_Port), "28000");
    EXPECT_EQ(p.view.text(Control::Server_Name), PanelTexts::defaultServerName());
    EXPECT_EQ(p.view.lines(Control::SerVer_PublicNotice), PanelTexts::defaultNoticeLines());
}

TEST(PanelStartup, HideServerProcessIsReadExactly) {
    const struct {
        const char* stored;
        bool checked;
    } cases[] = {{"True", true}, {"true", false}, {"False", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        FakePanel p;
        p.os.writeProgramFile("zembrola.ini", "");
        if (c.stored) p.os.settings.values["HideServerProcess"] = c.stored;
        EXPECT_TRUE(started(p));
        EXPECT_EQ(p.view.checked, c.checked);
        // Only a change of the box writes the value back.
        EXPECT_EQ(filtered(p.os.journal, "settings.write HideServerProcess").size(),
                  c.checked ? 1u : 0u);
        p.view.clickCheckBox();
        EXPECT_EQ(p.os.settings.values["HideServerProcess"], c.checked ? "False" : "True");
    }
}

TEST(PanelStartup, UnknownIpTypeAppliesNoMode) {
    for (const char* ipType : {"outip", "Both"}) {
        SCOPED_TRACE(ipType);
        FakePanel p;
        p.os.writeProgramFile("zembrola.ini", "Port=1\r\n");
        p.os.settings.values["IpType"] = ipType;
        EXPECT_TRUE(started(p));
        EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "Port=1\r\n");
        EXPECT_EQ(filtered(p.os.journal, "net.local").size(), 1u);
    }
}

TEST(PanelStartup, FillDefaultsPutsBackEveryField) {
    FakePanel p;
    for (const Control c : {Control::Server_Name, Control::Server_Domain, Control::Server_Port,
                            Control::Server_MaxUser, Control::Server_Ping})
        p.view.setText(c, "changed");
    p.view.setText(Control::SerVer_PublicNotice, "x\n");
    p->FillDefaults();

    EXPECT_EQ(p.view.text(Control::Server_Name), "[铜轩工作室 www.brasswick.example]");
    EXPECT_EQ(p.view.text(Control::Server_Domain), "中国[北京]网通");
    EXPECT_EQ(p.view.text(Control::Server_Port), "27888");
    EXPECT_EQ(p.view.text(Control::Server_MaxUser), "30");
    EXPECT_EQ(p.view.text(Control::Server_Ping), "300");
    const Lines notice = p.view.lines(Control::SerVer_PublicNotice);
    ASSERT_EQ(notice.size(), 11u);
    EXPECT_EQ(notice[0], PanelTexts::PublisherName + PanelTexts::SupportSiteName);
    EXPECT_EQ(notice[1], "官方网站:www.brasswick.example");
    EXPECT_EQ(notice[3], "创建房间者可以使用如下命令:");
    for (int i = 4; i < 8; ++i) {
        // The command, padded with blanks to eleven characters, then its description.
        EXPECT_EQ(notice[i][0], '/');
        EXPECT_TRUE(notice[i][10] == ' ' && notice[i][11] != ' ') << notice[i];
    }
    EXPECT_EQ(notice[7], "/12345     玩家接任新房主后,便可使用此命令开始游戏");
    EXPECT_EQ(notice[10], "/fei 3 就是踢飞第3个人,此人将不能再进入被踢游戏房间");
    // Each field put back ran its change handler, as an edit would.
    EXPECT_GE(p.os.processes.killed.size(), 6u);
}

TEST(PanelStartup, HelpTextHasItsThirtyLinesThenTheOfficialFour) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "");
    Lines help = p.view.lines(Control::MemoHelp);
    ASSERT_EQ(help.size(), 30u);
    EXPECT_EQ(help[0], "[使用帮助]");
    EXPECT_EQ(help[1], "");
    EXPECT_EQ(help[24], "   ,允许通过防火墙.");
    EXPECT_EQ(help[28], "   允许通过防火墙.");
    EXPECT_EQ(help[29], "");
    EXPECT_TRUE(started(p));
    help = p.view.lines(Control::MemoHelp);
    ASSERT_EQ(help.size(), 34u);
    EXPECT_EQ(Lines(help.begin() + 30, help.begin() + 32),
              Lines({"[官方信息]", "网址：www.brasswick.example/"}));
}

// Filling the fields at start-up ends a server that still runs, once, and says when.
TEST(PanelStartup, StopsTheServerOnceWithTheTime) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=28000\r\nServerName=Mine\r\nMotdLine=a\r\n");
    EXPECT_TRUE(started(p));
    EXPECT_EQ(p.os.processes.killed, std::vector<std::string>({"Zembrola"}));
    EXPECT_TRUE(p.os.processes.started.empty());
    EXPECT_TRUE(p.view.stopShown);
    EXPECT_FALSE(p.view.startShown);
    EXPECT_EQ(p.view.lines(Control::MemoLog), Lines({"系统时间:2008-01-11 09:05:07 关闭服务..."}));
    EXPECT_EQ(p.view.status, PanelTexts::StatusStopped);
    // A person's edit afterwards stops it again, as always.
    p.view.type(Control::Server_Port, "28001");
    EXPECT_EQ(p.os.processes.killed.size(), 2u);
}

// A folder that takes no new file (a user without the right to write there): one box that
// names it and says what to do, the fields from the file, and no further box from the log,
// the backup or the remembered mode.
TEST(PanelStartup, AnUnwritableFolderIsOneMessageAndTheFieldsComeFromTheFile) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "Port=41270\r\nServerName=Mine\r\n");
    p.os.settings.values["IpType"] = "InIp";
    UnwritableFolder refusing(p.os.folder.path());
    if (!refusing.possible()) GTEST_SKIP() << "no folder can be made unwritable here";
    EXPECT_TRUE(started(p));

    ASSERT_EQ(p.view.shown.size(), 1u) << joined(p.os.journal);
    const std::string& box = p.view.shown[0].text;
    EXPECT_NE(box.find(p.os.folder.path()), std::string::npos) << box;
    EXPECT_NE(box.find("Move the Brasswick folder"), std::string::npos) << box;
    EXPECT_EQ(p.view.text(Control::Server_Port), "41270");
    EXPECT_EQ(p.view.text(Control::Server_Name), "Mine");
    // Start-up went on past the file: the addresses and the balloon.
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "203.0.113.7");
    EXPECT_EQ(p.view.balloons.size(), 1u);

    // Start, Stop and edits add log lines to the view, and no box.
    p->ButtonStartServerClick();
    p->ButtonStopServerClick();
    p.view.type(Control::Server_Port, "41271");
    EXPECT_EQ(p.view.shown.size(), 1u);
    EXPECT_GE(p.view.lines(Control::MemoLog).size(), 4u);
    EXPECT_EQ(filesIn(p.os.folder.path()), std::vector<std::string>({"zembrola.ini"}));
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "Port=41270\r\nServerName=Mine\r\n");
}
