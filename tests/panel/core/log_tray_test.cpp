// The log file and clock, the tray and the window's hiding, the shortcut and the web links.
#include "core/gbk.h"
#include "core/panel_texts.h"
#include "core/paths.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

namespace {

// A panel that has already started: the tray's presence and an empty zembrola.ini come first, then
// FormCreate, the network's answers and one tick. Tests that need something else beforehand take
// FakePanel and call FormCreate themselves.
struct Panel : FakePanel {
    explicit Panel(bool trayAvailable = true) {
        // Must come before FormCreate, which already acts on it: with a tray start-up hides the
        // taskbar button once, without one it leaves the button alone.
        view.trayPresent = trayAvailable;
        os.writeProgramFile("zembrola.ini", "");
        started = form->FormCreate();
        os.settle();
        form->TimerNowTimer();
        view.shown.clear();
    }
    bool started = false;
};

} // namespace

TEST(PanelLogTray, LogFileAlwaysEqualsTheView) {
    Panel p;
    p->ButtonStartServerClick();
    const std::string file = p.os.readProgramFile("20080111.log");
    // The view holds UTF-8 and the file GBK with CR LF, so the view's lines are encoded before the
    // bytes are compared.
    EXPECT_EQ(file, TextLines::encodeLines(p.view.lines(Control::MemoLog)));
    EXPECT_TRUE(file.ends_with(Gbk::fromUtf8("系统时间:2008-01-11 09:05:07 开启服务...\r\n")));
    // Start-up's own Stop line, already with the time.
    EXPECT_TRUE(file.starts_with(Gbk::fromUtf8("系统时间:2008-01-11 09:05:07 关闭服务...\r\n")));

    // Typing into the view rewrites the file too.
    p.view.type(Control::MemoLog, p.view.text(Control::MemoLog) + "note");
    EXPECT_TRUE(p.os.readProgramFile("20080111.log").ends_with("\r\nnote\r\n"));
}

TEST(PanelLogTray, AnEarlierRunsLinesOfTheDayStayAtTheHeadOfItsFile) {
    FakePanel p;
    // The byte 0x81 before a blank is no GBK character. It would not survive decoding and encoding
    // again, so the test shows that the old part is kept as bytes.
    const std::string earlier =
        Gbk::fromUtf8("系统时间:2008-01-11 08:00:00 开启服务...\r\n") + "\x81 not GBK\r\n";
    p.os.writeProgramFile("zembrola.ini", "");
    // Written before FormCreate, because start-up logs a line of its own; the Panel fixture would
    // come too late.
    p.os.writeProgramFile("20080111.log", earlier);
    ASSERT_TRUE(p->FormCreate());
    p.os.settle();
    p->ButtonStartServerClick();
    EXPECT_EQ(p.os.readProgramFile("20080111.log"),
              earlier + TextLines::encodeLines(p.view.lines(Control::MemoLog)));

    // Typing rewrites this run's part; the earlier one stays as it was.
    p.view.type(Control::MemoLog, "note");
    EXPECT_EQ(p.os.readProgramFile("20080111.log"), earlier + "note\r\n");
}

TEST(PanelLogTray, ANewDayWritesTheWholeViewToANewFile) {
    Panel p;
    // With this format 11 January is 2008-1-11 and 1 November 2008-11-1. Dropping the dashes alone
    // would make both 2008111; the padded names are 20080111 and 20081101.
    p.os.clock.dateFormat = "yyyy-M-d";
    p->ButtonStopServerClick();
    const std::string january = p.os.readProgramFile("20080111.log");
    p.os.clock.current = LocalTime{2008, 11, 1, 0, 0, 1};
    p->ButtonStartServerClick();

    EXPECT_EQ(p.os.readProgramFile("20080111.log"), january);
    const std::string november = p.os.readProgramFile("20081101.log");
    EXPECT_TRUE(november.starts_with(january));
    EXPECT_EQ(november, TextLines::encodeLines(p.view.lines(Control::MemoLog)));
}

TEST(PanelLogTray, UnwritableLogIsReportedAndTheActionGoesOn) {
    Panel p;
    // The slashes stay in the name, which becomes 11/01/2008.log: a file in folders that do not
    // exist, so it cannot be created.
    p.os.clock.dateFormat = "d/M/yyyy";
    const std::size_t before = p.view.lines(Control::MemoLog).size();
    p->ButtonStopServerClick();
    ASSERT_EQ(p.view.shown.size(), 1u);
    const std::string expected =
        "Cannot create file \"" + Paths::native(p.os.programFile("11/01/2008.log")) + "\". ";
    EXPECT_EQ(p.view.shown[0].text.rfind(expected, 0), 0u) << p.view.shown[0].text;
    EXPECT_EQ(p.view.lines(Control::MemoLog).size(), before + 1);
    EXPECT_EQ(p.os.processes.killed.back(), "Zembrola");
    // Once: the next lines fail the same way and show nothing more.
    p->ButtonStopServerClick();
    p->ButtonStartServerClick();
    EXPECT_EQ(p.view.shown.size(), 1u);
    // One line for the first Stop, one for the second and two for Start, which stops before it
    // starts: before + 4.
    EXPECT_EQ(p.view.lines(Control::MemoLog).size(), before + 4);
    // No tick has run since the format changed, so the clock keeps the fixture's text, year first.
    EXPECT_EQ(p.view.clock, "系统时间:2008-01-11 09:05:07");
}

TEST(PanelLogTray, ClockShowsTheTimeOfEachTick) {
    Panel p;
    p.os.clock.current = LocalTime{2009, 12, 31, 23, 59, 59};
    p->TimerNowTimer();
    EXPECT_EQ(p.view.clock, "系统时间:2009-12-31 23:59:59");
}

TEST(PanelLogTray, TrayMenuHidesShowsAndCloses) {
    Panel p;
    EXPECT_TRUE(p.view.trayIconShown);
    EXPECT_EQ(p.view.taskbarHidden, 1); // start-up

    p.view.visible = true;
    p->N2Click();
    EXPECT_FALSE(p.view.visible);
    EXPECT_EQ(p.view.taskbarHidden, 2);
    p->N1Click();
    EXPECT_TRUE(p.view.visible);
    p->Button5Click();
    EXPECT_FALSE(p.view.visible);
    p->CoolTrayIcon1Click();
    EXPECT_TRUE(p.view.visible);
    EXPECT_EQ(p.view.taskbarHidden, 3);
    EXPECT_TRUE(p.os.processes.started.empty());

    p->N3Click();
    EXPECT_TRUE(p.view.closed);
    // The kill is the journal's last entry, though no server was started here: closing asks for it
    // regardless.
    EXPECT_EQ(p.os.journal.back(), "process.kill Zembrola");
}

TEST(PanelLogTray, WithoutATrayTheWindowIsNeverLost) {
    Panel p(false);
    EXPECT_TRUE(p.started);
    EXPECT_EQ(p.view.taskbarHidden, 0);
    p.view.visible = true;
    // Without an icon nothing could bring a hidden window back, so it is minimized and keeps its
    // taskbar button.
    p->Button5Click();
    EXPECT_TRUE(p.view.visible);
    EXPECT_TRUE(p.view.minimized);
    EXPECT_EQ(p.view.taskbarHidden, 0);
}

TEST(PanelLogTray, DestroyingTheFormRemovesTheTrayIcon) {
    FakePanel p;
    p.os.writeProgramFile("zembrola.ini", "");
    EXPECT_TRUE(p->FormCreate());
    EXPECT_TRUE(p.view.trayIconShown);
    // Only the core goes; the view outlives it, so its flag can still be read.
    p.form.reset();
    EXPECT_FALSE(p.view.trayIconShown);
}

TEST(PanelLogTray, DesktopShortcut) {
    const struct {
        const char* name;
        bool folderKnown;
        bool objectAvailable;
        std::size_t shortcuts;
        std::size_t messages;
    } cases[] = {
        {"placed", true, true, 1, 0},
        {"link object missing", true, false, 0, 1},
        {"no desktop folder", false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePanel p;
        // A missing desktop folder is passed over in silence, a missing link object gives one
        // message, and start-up goes on in both cases.
        if (!c.folderKnown) p.os.desktop.desktopFolder.clear();
        p.os.desktop.shortcutObjectAvailable = c.objectAvailable;
        p.os.writeProgramFile("zembrola.ini", "");
        EXPECT_TRUE(p->FormCreate());
        p.os.settle();
        ASSERT_EQ(p.os.desktop.shortcuts.size(), c.shortcuts);
        if (c.shortcuts) {
            EXPECT_EQ(p.os.desktop.shortcuts[0],
                      p.os.programFile("Brasswick") + '|' + p.os.desktop.desktopFolder +
                          "Tornhalle[个人版].desktop|" + PanelTexts::shortcutDescription());
        }
        ASSERT_EQ(p.view.shown.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(p.view.shown[0].text, "创建快捷方式失败");
        }
        EXPECT_EQ(p.view.balloons.size(), 1u); // start-up went on
    }
}

TEST(PanelLogTray, WebLinksOpenThePublishersPages) {
    Panel p;
    p->ButtonUpdateClick();
    p->Label3Click();
    p->Label10Click();
    // Comparing the whole list also fixes the order and number of openings. The title is already
    // percent-encoded, since openUrl takes an encoded address.
    EXPECT_EQ(
        p.os.desktop.opened,
        std::vector<std::string>({"http://www.brasswick.example/?Brasswick",
                                  "http://www.brasswick.example/Game/jj/?Brasswick",
                                  "http://www.brasswick.example/Guestbook/Guestbook.asp?Title="
                                  "%CD%AD%D0%F9%B9%A4%D7%F7%CA%D2"}));
}
