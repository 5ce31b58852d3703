// A panel whose own folder cannot be written keeps its files in the user's data folder,
// started from the packaged sample, and runs the server there.
#include "core/data_folder.h"
#include "core/panel_texts.h"
#include "core/paths.h"
#include "fake_os_services.h"

#include <gtest/gtest.h>

TEST(PanelDataFolder, IsTheUsersWhenThePanelsFolderCannotBeWritten) {
    // Absolute on every system.
    const std::string root = Paths::toUtf8(std::filesystem::temp_directory_path());
    const std::string program = Paths::join(root, "p");
    const std::string data = Paths::join(root, "data");
    const std::string home = Paths::join(root, "home");
    const std::string homeData =
        Paths::join(Paths::join(Paths::join(home, ".local"), "share"), "brasswick");
    const struct {
        const char* name;
        bool writable;
        std::string xdg;
        std::string home;
        std::string folder;
    } cases[] = {
        {"writable: its own", true, data, home, program},
        {"XDG data home", false, data, home, Paths::join(data, "brasswick")},
        {"no XDG data home", false, "", home, homeData},
        {"relative XDG data home", false, "data", home, homeData},
        {"no home at all", false, "", "", program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseDataFolder(program, c.writable, c.xdg, c.home), c.folder);
    }
}

namespace {

// The panel installed in a folder of its own that it leaves alone, with the sample beside.
struct InstalledPanel {
    InstalledPanel() {
        os.location.dataFolder = home.filePath("brasswick");
        os.location.sampleConfig = share.filePath("zembrola.ini");
        writeFile(os.location.sampleConfig, "ServerName=Sample\nPort=27999\n");
        os.settings.values["IpType"] = "InIp";
    }
    FakeOsServices os;
    TemporaryFolder home;
    TemporaryFolder share;
    std::string dataFile(const std::string& name) const {
        return Paths::join(home.filePath("brasswick"), name);
    }
};

} // namespace

TEST(PanelDataFolder, HoldsTheIniItsBackupAndTheLogAndTheServerRunsThere) {
    InstalledPanel panel;
    {
        FakeView view(panel.os.journal);
        ControlPanel form(panel.os.services(), view);
        view.form = &form;
        ASSERT_TRUE(form.FormCreate());
        panel.os.settle();
        EXPECT_EQ(form.dataFolder(), panel.home.filePath("brasswick"));
        EXPECT_EQ(filtered(panel.os.journal, "dialog"), Journal());
        EXPECT_EQ(view.text(Control::Server_Name), "Sample");
        form.ButtonStartServerClick();
    }
    // The sample, and then the remembered mode's file from its values.
    EXPECT_EQ(readFile(panel.dataFile("zembrola.ini.bak")), "ServerName=Sample\r\nPort=27999\r\n");
    const std::string config = readFile(panel.dataFile("zembrola.ini"));
    EXPECT_NE(config.find("\r\nServerName=Sample\r\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\r\nPort=27999\r\n"), std::string::npos);
    EXPECT_TRUE(fileExists(panel.dataFile("20080111.log")));
    ASSERT_EQ(panel.os.processes.started.size(), 1u);
    EXPECT_EQ(panel.os.processes.started[0].program, panel.os.programFile("Zembrola"));
    EXPECT_EQ(panel.os.processes.started[0].folder, panel.home.filePath("brasswick"));
    // Nothing lands beside the panel, and the sample stays as it was.
    EXPECT_EQ(filesIn(panel.os.folder.path()), std::vector<std::string>());
    EXPECT_EQ(readFile(panel.os.location.sampleConfig), "ServerName=Sample\nPort=27999\n");
}

TEST(PanelDataFolder, AUsersOwnIniIsNeverReplacedByTheSample) {
    InstalledPanel panel;
    std::filesystem::create_directories(panel.home.filePath("brasswick"));
    writeFile(panel.dataFile("zembrola.ini"), "ServerName=Mine\r\n");
    panel.os.settings.values.clear();
    FakeView view(panel.os.journal);
    ControlPanel form(panel.os.services(), view);
    ASSERT_TRUE(form.FormCreate());
    panel.os.settle();
    EXPECT_EQ(view.text(Control::Server_Name), "Mine");
    EXPECT_EQ(readFile(panel.dataFile("zembrola.ini")), "ServerName=Mine\r\n");
}

// Without a sample the missing file is reported where it was looked for, and nothing else
// is written.
TEST(PanelDataFolder, WithoutASampleTheMissingFileIsReported) {
    InstalledPanel panel;
    std::filesystem::remove(panel.os.location.sampleConfig);
    FakeView view(panel.os.journal);
    ControlPanel form(panel.os.services(), view);
    ASSERT_TRUE(form.FormCreate());
    panel.os.settle();
    ASSERT_EQ(view.shown.size(), 1u);
    const std::string expected = "Cannot open file \"" + panel.dataFile("zembrola.ini") + "\". ";
    EXPECT_EQ(view.shown[0].text.rfind(expected, 0), 0u) << view.shown[0].text;
    EXPECT_EQ(filesIn(panel.os.folder.path()), std::vector<std::string>());
}
