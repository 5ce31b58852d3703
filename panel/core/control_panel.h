// What the panel's form does, without any window toolkit. Every behaviour is an event
// handler named after its control and event, and one action triggers another by running the
// other's handler, as a click would. The core reaches its window only through the PanelView
// and the system only through the OsServices it is given.
//
// The two network questions answer later (see NetProbe): a refresh of the public address,
// and with it a mode action and the end of start-up, finish in a callback while the window's
// loop runs on. Meanwhile the view is busy and a second refresh or mode action is refused.
#pragma once

#include "config_writer.h"
#include "os_services.h"
#include "panel_view.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

class ControlPanel {
public:
    // Puts the help text into its page.
    ControlPanel(OsServices services, PanelView& view);
    ~ControlPanel();
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    // Start-up. False when another copy runs: the caller then ends with exit code 0 before
    // the window appears. A failing step ends start-up early but still returns true; the
    // steps after the first address refresh finish when the network has answered.
    bool FormCreate();
    void FormClose();
    // Removes the tray icon; nothing answers any more afterwards.
    void FormDestroy();

    void FillDefaults();
    void HideApplicationWindow();
    void CreateDesktopShortcut();
    // done(false) when offline or the check address cannot be reached.
    void IsInternetConnected(std::function<void(bool)> done);

    // Settings fields: a person's edit of each runs its handler.
    void Server_NameChange();
    void Server_DomainChange();
    void Server_PortChange();
    void Server_MaxUserChange();
    void Server_PingChange();
    void SerVer_PublicNoticeChange();
    bool CheckBoxHideServerProcessClick();
    // Runs the change handler of that control, if it has one.
    void ControlChanged(Control control);

    // Service modes and server control.
    void ButtonOutIPClick();
    void ButtonInIPClick();
    void ButtonStartServerClick();
    void ButtonStopServerClick();

    // Addresses. The refreshes end false when they ended with an error message; the public
    // one answers through done, later.
    bool ButtonGetNeiIPClick();
    void ButtonGetWaiIPClick(std::function<void(bool)> done = {});
    void Button1Click();
    void Button2Click();

    // Log, clock, tray and links.
    void MemoLogChange();
    void TimerNowTimer();
    void CoolTrayIcon1Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void Button5Click();
    void ButtonUpdateClick();
    void Label3Click();
    void Label10Click();

    // Waiting for the network.
    bool busy() const { return m_waits > 0; }
    // Where zembrola.ini, its .bak and the logs are kept, and the server's working folder.
    const std::string& dataFolder() const { return m_os.location.dataFolder; }

private:
    // How a mode action ended: only a platform error ends the start-up that ran it.
    enum class ModeResult { Written, Refused, Failed };
    using ModeDone = std::function<void(ModeResult)>;

    void afterRememberedMode(ModeResult result);
    void applyMode(ServiceMode mode, ModeDone done);
    void refreshAddresses(std::function<void(bool)> done);
    void stopServer(bool closing);
    void serverEnded(unsigned run, const ServerEnd& end);
    void appendLog(const std::string& text);
    void showError(const std::string& text);
    void setStatus(const std::string& text);
    // Sets a control's text and runs its change handler as an edit would.
    void setField(Control control, const std::string& text);
    void appendLine(Control control, const std::string& line);
    Lines lines(Control control) const;
    std::string settingOr(const std::string& name, const std::string& fallback) const;
    std::string serverFile() const;
    std::string dataFile(const std::string& name) const;
    ServerFields serverFields() const;
    void restoreStoredFields(const Lines& configLines);
    void seedDataFolder();
    void checkDataFolder();
    void beginWait();
    void endWait();
    // f, to be run later by the network: dropped once the form has closed or gone.
    template <typename... Args>
    std::function<void(Args...)> later(std::type_identity_t<std::function<void(Args...)>> f);

    OsServices m_os;
    PanelView& m_view;
    std::string m_clockText;
    // What each day's log file held before this run first wrote it: an earlier run's lines,
    // which every save keeps at the file's head.
    std::map<std::string, std::string> m_logFileHeads;
    int m_waits = 0;
    // Counts the servers Start launched; a Stop moves it on, so the end of a server that
    // Stop ended is no news.
    unsigned m_serverRun = 0;
    // The data folder refused a file at start-up: nothing is saved there, and it was said once.
    bool m_readOnly = false;
    bool m_logFailureShown = false;
    // Start-up fills the fields; one Stop follows, not one per field.
    bool m_quietFields = false;
    bool m_closed = false;
    bool m_destroyed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

template <typename... Args>
std::function<void(Args...)>
ControlPanel::later(std::type_identity_t<std::function<void(Args...)>> f)
{
    return [this, alive = std::weak_ptr<bool>(m_alive), f = std::move(f)](Args... args) {
        if (alive.expired() || m_closed)
            return;
        f(std::forward<Args>(args)...);
    };
}
