// Fakes of the panel's OS services and of its window. They answer as scripted and write what
// they were asked, in order, to one shared journal, so a test can check both outcomes and
// their order. No toolkit: the core's tests run natively, the Qt window's tests use the
// services alone.
#pragma once

#include "core/control_panel.h"
#include "core/os_services.h"
#include "core/panel_view.h"
#include "core/text_lines.h"

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using Journal = std::vector<std::string>;

// The entries that start with prefix, in order.
Journal filtered(const Journal& journal, const std::string& prefix);
// Every entry on a line of its own, for a failure's message.
std::string joined(const Journal& journal);
// Position of the first (or last) entry equal to entry; -1 when none is.
long indexOf(const Journal& journal, const std::string& entry);
long lastIndexOf(const Journal& journal, const std::string& entry);

// A fresh folder under the system's temporary folder, removed with its contents.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string filePath(const std::string& name) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// Makes folder refuse new files, even to the system's administrator (an immutable folder):
// an UnwritableFolder lifts it again when it goes. Not possible everywhere (a Windows build
// under Wine, a file system without the flag): possible() then says no.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::string folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool possible() const { return m_done; }

private:
    std::string m_folder;
    bool m_done = false;
    bool m_immutable = false;
};

// The names of the plain files in folder, sorted.
std::vector<std::string> filesIn(const std::string& folder);

class FakeSettingsStore final : public SettingsStore {
public:
    explicit FakeSettingsStore(Journal& journal) : m_journal(journal) {}
    std::string createKey() override;
    std::optional<std::string> value(const std::string& name) const override;
    std::string setValue(const std::string& name, const std::string& value) override;

    std::map<std::string, std::string> values;
    bool keyExists = false;
    bool refuseCreate = false;
    std::set<std::string> refusedNames; // values that cannot be written even with the key

private:
    Journal& m_journal;
};

class FakeInstanceLock final : public InstanceLock {
public:
    explicit FakeInstanceLock(Journal& journal) : m_journal(journal) {}
    bool acquire(const std::string& name) override;

    bool heldElsewhere = false;

private:
    Journal& m_journal;
};

class FakeProcessControl final : public ProcessControl {
public:
    explicit FakeProcessControl(Journal& journal) : m_journal(journal) {}
    std::string start(const std::string& program, const std::string& workingFolder, bool hidden,
                      std::function<void(ServerEnd)> ended) override;
    bool KillProcessByExeName(const std::string& name) override;
    bool EnableDebugPrivilege() override;

    struct Started {
        std::string program;
        std::string folder;
        bool hidden;
        std::function<void(ServerEnd)> ended; // the server's end, as the system would tell it
    };
    std::vector<Started> started;
    std::vector<std::string> killed;
    // What start answers: empty for a program on its way.
    std::string startError;

private:
    Journal& m_journal;
};

class FakeDesktop final : public Desktop {
public:
    explicit FakeDesktop(Journal& journal) : m_journal(journal) {}
    void copyText(const std::string& text) override;
    void openUrl(const std::string& encodedUrl) override;
    std::string GetShellFolder(const std::string& name) override;
    bool CreateShortcut(const std::string& target, const std::string& linkFile,
                        const std::string& description) override;
    std::string shortcutExtension() const override { return ".desktop"; }

    std::string desktopFolder; // with its trailing separator, or empty
    bool shortcutObjectAvailable = true;
    std::vector<std::string> copied;
    std::vector<std::string> opened;
    std::vector<std::string> shortcuts; // "target|link|description"

private:
    Journal& m_journal;
};

// Answers every question later, when the test runs the pending answers (as a window's loop
// would), with what is scripted at that moment.
class FakeNetProbe final : public NetProbe {
public:
    explicit FakeNetProbe(Journal& journal) : m_journal(journal) {}
    bool connectedState() override;
    void checkConnection(const std::string& address, std::function<void(bool)> done) override;
    void get(const std::string& address, std::function<void(HttpResult)> done) override;
    LocalAddresses localAddresses() override;
    // Runs the answers due, and those they ask for in turn; false when none was pending.
    bool runPending();
    std::size_t pending() const { return m_pending.size(); }

    bool connected = true;
    bool reachable = true;
    HttpResult page;
    LocalAddresses local;

private:
    Journal& m_journal;
    std::deque<std::function<void()>> m_pending;
};

class FakeClock final : public SystemClock {
public:
    LocalTime now() const override { return current; }
    std::string shortDateFormat() const override { return dateFormat; }
    std::string longTimeFormat() const override { return "HH:mm:ss"; }

    LocalTime current{2008, 1, 11, 9, 5, 7};
    std::string dateFormat = "yyyy-MM-dd";
};

// One set of fakes around a fresh program folder, with a reachable look-up page reporting
// 203.0.113.7 and a LAN address of 192.168.1.20.
struct FakeOsServices {
    FakeOsServices();
    OsServices services();
    std::string programFile(const std::string& name) const;
    std::string readProgramFile(const std::string& name) const;
    void writeProgramFile(const std::string& name, const std::string& bytes) const;
    // Lets the network answer everything asked so far (and what that asks in turn).
    void settle() { net.runPending(); }
    // The look-up page as a real service would send it, GBK, with the address in brackets.
    static std::string lookupPage(const std::string& address);

    Journal journal;
    TemporaryFolder folder;
    ProgramLocation location;
    FakeSettingsStore settings{journal};
    FakeInstanceLock lock{journal};
    FakeProcessControl processes{journal};
    FakeDesktop desktop{journal};
    FakeNetProbe net{journal};
    FakeClock clock;
};

// The window as the core sees it. A person's edits and clicks go through type() and the
// core's handlers; what the core shows is kept here to be checked.
class FakeView final : public PanelView {
public:
    explicit FakeView(Journal& journal) : m_journal(journal) {}

    std::string text(Control control) const override;
    void setText(Control control, const std::string& text) override;
    void appendText(Control control, const std::string& text) override;
    void selectAll(Control control) override;
    void setHighlighted(Control control, bool red) override;
    bool hideServerProcessChecked() const override { return checked; }
    void setHideServerProcessChecked(bool value) override { checked = value; }
    void setIndicatorVisible(Indicator indicator, bool visible) override;
    void setStatusText(const std::string& text) override { status = text; }
    void setClockText(const std::string& text) override { clock = text; }
    void showWindow() override;
    void hideWindow() override;
    void minimizeWindow() override;
    void closeWindow() override;
    void hideTaskbarButton() override;
    bool trayAvailable() const override { return trayPresent; }
    void showTrayIcon(const std::string& toolTip) override;
    void showBalloon(const std::string& title, const std::string& text, int timeoutMs) override;
    void removeTrayIcon() override;
    void message(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void setBusy(bool value) override;

    // A person's edit: the new text, then the core's change handler.
    void type(Control control, const std::string& text);
    // A person's click on the check box.
    void clickCheckBox();
    Lines lines(Control control) const { return TextLines::split(text(control)); }

    ControlPanel* form = nullptr; // the core, for what the window itself runs (closing)
    std::map<Control, std::string> texts;
    std::set<Control> red;
    std::map<Control, int> selections;
    bool checked = false;
    bool startShown = false;
    bool stopShown = false;
    std::string status;
    std::string clock;
    bool visible = false;
    bool minimized = false;
    bool closed = false;
    int taskbarHidden = 0;
    bool trayPresent = true;
    bool trayIconShown = false;
    std::string toolTip;
    std::vector<std::string> balloons; // "title|text|timeout"
    struct Shown {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };
    std::vector<Shown> shown;
    bool busy = false;
    std::vector<bool> busyChanges;

private:
    Journal& m_journal;
};

// A core over a fake window and fake services.
struct FakePanel {
    FakePanel();
    FakeOsServices os;
    FakeView view{os.journal};
    ControlPanel* operator->() { return form.get(); }
    std::unique_ptr<ControlPanel> form;
};
