// The two service modes writing zembrola.ini, and Start and Stop of the server.
#include "core/gbk.h"
#include "core/panel_texts.h"
#include "core/paths.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string golden(const std::string& name) {
    return readFile(std::string(BRASSWICK_TEST_DATA "/") + name);
}

// With fewer than two lines all are returned, as end() - 2 would lie before the beginning.
Lines lastTwo(const Lines& lines) {
    return lines.size() < 2 ? lines : Lines(lines.end() - 2, lines.end());
}

// A panel after a first start: the key exists, no mode remembered, the clock has ticked.
struct Panel : FakePanel {
    Panel() {
        // The known old text lets a test tell an untouched file from a rewritten one.
        os.writeProgramFile("zembrola.ini", "old\r\n");
        form->FormCreate();
        os.settle();
        form->TimerNowTimer();
        // Start-up leaves entries of its own, a Stop among them, so these records are emptied and
        // a test sees what its own clicks cause. The view's log is kept, which is why tests look
        // at its last lines.
        os.journal.clear();
        view.shown.clear();
        os.processes.killed.clear();
    }
    // A click, and the network's answers.
    template <typename Handler>
    void click(Handler handler) {
        (form.get()->*handler)();
        // FakeNetProbe holds its answers back until asked. Without this a mode that waits for the
        // network would not have finished when the checks run.
        os.settle();
    }
};

} // namespace

TEST(PanelServerControl, ModeWritesTheExactFile) {
    const struct {
        void (ControlPanel::*button)();
        void (ControlPanel::*other)();
        const char* golden;
        const char* ipType;
        Control red;
        Control normal;
    } cases[] = {
        {&ControlPanel::ButtonOutIPClick, &ControlPanel::ButtonInIPClick, "public_defaults.ini",
         "OutIp", Control::WaiWangIP, Control::NeiWangIP},
        {&ControlPanel::ButtonInIPClick, &ControlPanel::ButtonOutIPClick, "lan_defaults.ini",
         "InIp", Control::NeiWangIP, Control::WaiWangIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        Panel p;
        // The other mode first, so the colours must swap.
        p.click(c.other);
        // The other mode has painted its own address red; only then does the check below for a
        // missing red prove that the colours swap.
        EXPECT_TRUE(p.view.red.count(c.normal));

        p.click(c.button);
        const std::string expected = golden(c.golden);
        // Rules out a golden file that came back empty, with which the comparison would say
        // nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), expected);
        EXPECT_EQ(p.os.settings.values["IpType"], c.ipType);
        EXPECT_TRUE(p.view.red.count(c.red));
        EXPECT_FALSE(p.view.red.count(c.normal));
        // Both refreshes run, LAN first, whichever the mode.
        Journal asked;
        for (const std::string& entry : p.os.journal)
            if (entry == "net.local" || entry.starts_with("net.get")) asked.push_back(entry);
        EXPECT_EQ(lastTwo(asked),
                  Journal({"net.local", "net.get " + PanelTexts::DefaultLookupPageAddress}));
        // Writing a mode touches no server.
        EXPECT_TRUE(filtered(p.os.journal, "process.").empty());
        EXPECT_TRUE(p.view.shown.empty());
    }
}

TEST(PanelServerControl, AModeKeepsTheKeysAnOperatorAddedByHand) {
    Panel p;
    // Written after start-up, so the mode must read the file anew when clicked. AdminAddress
    // stands twice: both values have to survive, in their order, as one block.
    p.os.writeProgramFile("zembrola.ini", "SessionPorts=28000-28009\r\nAdminAddress=10.0.0.1\r\n"
                                          "AdminAddress=192.168.0.0/16\r\n");
    p.click(&ControlPanel::ButtonInIPClick);
    const std::string written = p.os.readProgramFile("zembrola.ini");
    EXPECT_NE(written.find("\r\nSessionPorts=28000-28009\r\nAdminAddress=10.0.0.1\r\n"
                           "AdminAddress=192.168.0.0/16\r\n"),
              std::string::npos)
        << written;
}

TEST(PanelServerControl, EmptyPublicAddressIsRefused) {
    Panel p;
    // The page still answers but holds no address after its label, so this is the core's refusal
    // and not a network error.
    p.os.net.page.body = Gbk::fromUtf8("您的IP地址是：</td>");
    p.click(&ControlPanel::ButtonOutIPClick);
    EXPECT_EQ(p.view.text(Control::WaiWangIP), "");
    ASSERT_EQ(p.view.shown.size(), 1u);
    EXPECT_EQ(p.view.shown[0].text, "无法获取公网IP地址.");
    // The refusal comes before any step that lasts: file, remembered mode and colours are as they
    // were.
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "old\r\n");
    EXPECT_FALSE(p.os.settings.values.count("IpType"));
    EXPECT_TRUE(p.view.red.empty());
}

TEST(PanelServerControl, WithoutConnectionPublicModeWritesLoopback) {
    Panel p;
    p.os.net.reachable = false;
    p.click(&ControlPanel::ButtonOutIPClick);
    const std::string written = p.os.readProgramFile("zembrola.ini");
    EXPECT_NE(written.find("\r\nPublic=1\r\nIP=127.0.0.1\r\n"), std::string::npos);
    EXPECT_TRUE(filtered(p.os.journal, "net.get").empty());
}

TEST(PanelServerControl, FailuresStopTheModeWhereTheyHappen) {
    // The columns show the order of the mode's steps. A failed look-up leaves nothing composed; a
    // refused key comes after composing but before the colour; a file that cannot be written comes
    // last, with IpType set and the address already red.
    const struct {
        const char* fault;
        std::string message;
        bool ipTypeSet;
        bool painted;
    } cases[] = {
        {"network", "Public address look-up: Connection refused", false, false},
        {"key", "Failed to set data for 'IpType'", false, false},
        {"file", "Cannot create file \"%1\". ", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Panel p;
        const std::string fault = c.fault;
        if (fault == "network") p.os.net.page = HttpResult{false, {}, "Connection refused"};
        if (fault == "key") p.os.settings.keyExists = false;
        if (fault == "file") {
            // A folder under the file's own name cannot be opened for writing, whichever user runs
            // the test; taking away rights would not stop an administrator.
            std::filesystem::remove(p.os.programFile("zembrola.ini"));
            ASSERT_TRUE(std::filesystem::create_directory(p.os.programFile("zembrola.ini")));
        }
        p.click(&ControlPanel::ButtonOutIPClick);

        ASSERT_EQ(p.view.shown.size(), 1u);
        std::string expected = c.message;
        // The program folder is new for each case, so its path can be filled in only now; 2 is the
        // length of %1.
        if (const auto at = expected.find("%1"); at != std::string::npos)
            expected.replace(at, 2, p.os.programFile("zembrola.ini"));
        // rfind from position 0 tests for a prefix; the system's own reason may follow.
        EXPECT_EQ(p.view.shown[0].text.rfind(expected, 0), 0u) << p.view.shown[0].text;
        EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Stop);
        EXPECT_EQ(p.os.settings.values["IpType"] == "OutIp", c.ipTypeSet);
        EXPECT_EQ(p.view.red.count(Control::WaiWangIP) == 1, c.painted);
        if (fault != "file") {
            EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "old\r\n");
        }
        // The composed lines stay in view once composing has begun.
        const Lines composed = p.view.lines(Control::MemoConfigserver);
        EXPECT_EQ(std::find(composed.begin(), composed.end(), "Public=1") != composed.end(),
                  fault != "network");
    }
}

TEST(PanelServerControl, StartStopsFirstThenLaunchesFromTheProgramFolder) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "console hidden" : "console shown");
        Panel p;
        p.view.checked = hidden;
        p.click(&ControlPanel::ButtonStartServerClick);

        // The whole sequence is compared: privilege, kill, then start. Starting before the kill
        // would end the new server too, as Stop goes by the program's name.
        EXPECT_EQ(filtered(p.os.journal, "process."),
                  Journal({"process.privilege", "process.kill Zembrola", "process.start"}));
        ASSERT_EQ(p.os.processes.started.size(), 1u);
        EXPECT_EQ(p.os.processes.started[0].program, p.os.programFile("Zembrola"));
        EXPECT_EQ(p.os.processes.started[0].folder, p.os.folder.path());
        EXPECT_EQ(p.os.processes.started[0].hidden, hidden);
        // Start writes Stop's line and then its own; the clock stands still, so both carry the
        // same second.
        EXPECT_EQ(lastTwo(p.view.lines(Control::MemoLog)),
                  Lines({"系统时间:2008-01-11 09:05:07 关闭服务...",
                         "系统时间:2008-01-11 09:05:07 开启服务..."}));
        EXPECT_EQ(p.view.status, "街机联机服务工作状态[开启]...");
        EXPECT_TRUE(p.view.startShown);
        EXPECT_FALSE(p.view.stopShown);
    }
}

TEST(PanelServerControl, AServerThatCannotBeRunIsReportedAndNotShownAsStarted) {
    Panel p;
    // A text here makes start report failure, by which time Start has already run its Stop.
    p.os.processes.startError = "No such file or directory";
    p.click(&ControlPanel::ButtonStartServerClick);

    ASSERT_EQ(p.view.shown.size(), 1u);
    EXPECT_EQ(p.view.shown[0].text, "Cannot run \"" + Paths::native(p.os.programFile("Zembrola")) +
                                        "\". No such file or directory");
    EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Stop);
    // The window says what Stop left: stopped, and no start in the log.
    EXPECT_EQ(p.view.lines(Control::MemoLog).back(), "系统时间:2008-01-11 09:05:07 关闭服务...");
    EXPECT_EQ(p.view.status, PanelTexts::StatusStopped);
    EXPECT_FALSE(p.view.startShown);
    EXPECT_TRUE(p.view.stopShown);

    // Once the program is there, the next Start runs it.
    p.os.processes.startError.clear();
    p.click(&ControlPanel::ButtonStartServerClick);
    EXPECT_EQ(p.view.status, PanelTexts::StatusStarted);
    EXPECT_TRUE(p.view.startShown);
}

TEST(PanelServerControl, StopEndsEveryServerAndSaysSo) {
    Panel p;
    p.click(&ControlPanel::ButtonStartServerClick);
    p.click(&ControlPanel::ButtonStopServerClick);
    // Two kills: the one Start makes before launching, and the one of Stop itself.
    EXPECT_EQ(p.os.processes.killed, std::vector<std::string>({"Zembrola", "Zembrola"}));
    EXPECT_EQ(p.view.lines(Control::MemoLog).back(), "系统时间:2008-01-11 09:05:07 关闭服务...");
    EXPECT_EQ(p.view.status, "街机联机服务工作状态[关闭]...");
    EXPECT_FALSE(p.view.startShown);
    EXPECT_TRUE(p.view.stopShown);
}

TEST(PanelServerControl, EveryFieldChangeRunsStop) {
    for (const Control field :
         {Control::Server_Name, Control::Server_Domain, Control::Server_Port,
          Control::Server_MaxUser, Control::Server_Ping, Control::SerVer_PublicNotice}) {
        SCOPED_TRACE(static_cast<int>(field));
        Panel p;
        p.click(&ControlPanel::ButtonStartServerClick);
        // Start has killed once already, so the list is emptied to count the edit's kill alone.
        p.os.processes.killed.clear();
        p.view.type(field, p.view.text(field) + "7");
        EXPECT_EQ(p.os.processes.killed, std::vector<std::string>({"Zembrola"}));
        EXPECT_TRUE(p.view.lines(Control::MemoLog).back().ends_with("关闭服务..."));
        EXPECT_FALSE(p.view.startShown);
        // Other edits do not stop it.
        p.view.type(Control::WaiWangIP, "7");
        p.view.type(Control::NeiWangIP, "7");
        // Still the one kill from the field's edit, after two edits of the address boxes.
        EXPECT_EQ(p.os.processes.killed.size(), 1u);
    }
}

TEST(PanelServerControl, ClosingStopsTheServerButLeavesThePictures) {
    Panel p;
    p.view.visible = true;
    p.click(&ControlPanel::ButtonStartServerClick);
    p.os.processes.killed.clear();
    p.click(&ControlPanel::N3Click); // "退出程序"
    EXPECT_TRUE(p.view.closed);
    EXPECT_EQ(p.os.processes.killed, std::vector<std::string>({"Zembrola"}));
    EXPECT_TRUE(p.view.lines(Control::MemoLog).back().ends_with("关闭服务..."));
    EXPECT_EQ(p.view.status, PanelTexts::StatusStopped);
    // Closing stops the server, logs it and sets the status text, but the pictures stay as Start
    // left them, unlike after the Stop button.
    EXPECT_TRUE(p.view.startShown);
    EXPECT_FALSE(p.view.stopShown);
    EXPECT_FALSE(p.view.visible);
}

// A server that ends by itself turns the window back to stopped and says why; at once after
// Start (its port taken), its reason is shown too.
TEST(PanelServerControl, AServerThatEndsByItselfIsShownStoppedWithItsReason) {
    // The last number separates the cases: 400 comes with a box, 60000 and 120000 with the log
    // line alone. The crashed case shows that a non-zero exit code by itself raises no box.
    const struct {
        const char* name;
        ServerEnd end;
        bool boxShown;
    } cases[] = {
        {"port taken at start", {1, "错误:不能监听端口 27888!", 400}, true},
        {"console closed later", {0, "SIGTERM- Shutting down...", 120000}, false},
        {"crashed later, output unseen", {-1073741819, "", 60000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        p.click(&ControlPanel::ButtonStartServerClick);
        ASSERT_EQ(p.os.processes.started.size(), 1u);
        EXPECT_TRUE(p.view.startShown);
        // Plays the system's part by calling what the core handed to start.
        p.os.processes.started[0].ended(c.end);

        EXPECT_FALSE(p.view.startShown);
        EXPECT_TRUE(p.view.stopShown);
        EXPECT_EQ(p.view.status, PanelTexts::StatusStopped);
        const std::string logged = p.view.lines(Control::MemoLog).back();
        EXPECT_EQ(logged, "系统时间:2008-01-11 09:05:07 " +
                              PanelTexts::serverEnded(c.end.exitCode, c.end.lastLine));
        // The expected line above is built with serverEnded itself, so the exit code's presence is
        // checked separately.
        EXPECT_NE(logged.find(std::to_string(c.end.exitCode)), std::string::npos);
        ASSERT_EQ(p.view.shown.size(), c.boxShown ? 1u : 0u);
        if (c.boxShown) {
            EXPECT_NE(p.view.shown[0].text.find("exit code 1"), std::string::npos);
            EXPECT_NE(p.view.shown[0].text.find(c.end.lastLine), std::string::npos);
            EXPECT_EQ(p.view.shown[0].icon, MessageIcon::Stop);
        }
    }
}

// The end of a server that this panel's Stop ended, or one from before the last Start, or
// one after the window closed, is no news.
TEST(PanelServerControl, TheEndOfAServerStopWasAskedToEndIsNotReported) {
    Panel p;
    p.click(&ControlPanel::ButtonStartServerClick);
    p.click(&ControlPanel::ButtonStartServerClick); // the first one stopped, a second one on
    ASSERT_EQ(p.os.processes.started.size(), 2u);
    const std::size_t lines = p.view.lines(Control::MemoLog).size();
    // The first server's end arrives while the second runs. It must be matched to its own start,
    // or the window would show the running server as stopped.
    p.os.processes.started[0].ended({0, "", 50});
    EXPECT_TRUE(p.view.startShown);
    EXPECT_EQ(p.view.lines(Control::MemoLog).size(), lines);

    p.click(&ControlPanel::ButtonStopServerClick);
    // An end of 50 is below the 400 that raised a box in the test above, so silence here comes
    // from the Stop that went before.
    p.os.processes.started[1].ended({0, "", 50});
    p.click(&ControlPanel::ButtonStartServerClick);
    p.view.visible = true;
    p.click(&ControlPanel::N3Click);
    // The window has closed but the core still exists, so the late call must be taken without a
    // message or a log line.
    p.os.processes.started[2].ended({1, "x", 50});
    EXPECT_TRUE(p.view.shown.empty());
    EXPECT_EQ(p.view.lines(Control::MemoLog).back(), "系统时间:2008-01-11 09:05:07 关闭服务...");
}

// A read-only zembrola.ini is the operator's choice: reported, and neither replaced nor
// stripped of its mark.
TEST(PanelServerControl, AReadOnlyIniIsReportedAndKept) {
    Panel p;
    const std::filesystem::path ini = Paths::fromUtf8(p.os.programFile("zembrola.ini"));
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read);
    p.click(&ControlPanel::ButtonInIPClick);
    // Read before the rights are restored, as the next line would hide a mark the core had
    // cleared.
    const auto mode = std::filesystem::status(ini).permissions();
    // Restored before the first ASSERT, which leaves the test at once when it fails; the file can
    // then be read and removed with its folder.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_all);

    ASSERT_EQ(p.view.shown.size(), 1u);
    EXPECT_EQ(p.view.shown[0].text,
              "Cannot create file \"" + Paths::native(p.os.programFile("zembrola.ini")) +
                  "\". The file is read-only: clear its read-only mark to let Brasswick write it.");
    EXPECT_EQ(p.os.readProgramFile("zembrola.ini"), "old\r\n");
    EXPECT_EQ(mode & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}
