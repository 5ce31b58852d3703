// Start-up, the settings fields, closing, and the helpers every part of the form shares.
#include "control_panel.h"

#include "panel_texts.h"
#include "paths.h"

#include <system_error>

ControlPanel::ControlPanel(OsServices services, PanelView& view)
    : m_os(std::move(services)), m_view(view)
{
    if (m_os.location.dataFolder.empty())
        m_os.location.dataFolder = m_os.location.folder;
    m_view.setText(Control::MemoHelp, TextLines::join(PanelTexts::helpLines()));
}

ControlPanel::~ControlPanel()
{
    FormDestroy();
}

bool ControlPanel::FormCreate()
{
    for (const std::string& line : PanelTexts::officialInfoLines())
        appendLine(Control::MemoHelp, line);

    if (!m_os.instanceLock.acquire(PanelTexts::Title)) {
        m_view.message(PanelTexts::AlreadyRunning, PanelTexts::HintCaption,
                       MessageIcon::Exclamation);
        return false;
    }

    // Before the first log line, which is written there.
    seedDataFolder();
    checkDataFolder();
    HideApplicationWindow();
    m_view.showTrayIcon(PanelTexts::TrayToolTip);
    CreateDesktopShortcut();
    // The log lines of start-up carry the time like every later one.
    TimerNowTimer();

    // The fields take the defaults and then what the file says, and only then is anything
    // saved: one Stop for all of it ends a server that still runs.
    m_quietFields = true;
    FillDefaults();
    std::string error;
    const std::optional<std::string> bytes = TextLines::loadBytes(dataFile("zembrola.ini"), &error);
    if (bytes) {
        const Lines config = TextLines::decodeLines(*bytes, TextLines::detectEncoding(*bytes));
        setField(Control::MemoConfigserver, TextLines::join(config));
        // Without this every start would put the defaults back, and a remembered mode would
        // then overwrite the operator's settings in zembrola.ini.
        restoreStoredFields(config);
    }
    m_quietFields = false;
    ButtonStopServerClick();
    if (!bytes) {
        showError(error);
        return true;
    }
    // From the file's own bytes, not from the field: a byte that is no GBK has no text in
    // the field, and the backup is the only copy of the operator's file that survives.
    if (!m_readOnly
        && !TextLines::saveBytes(dataFile("zembrola.ini.bak"), TextLines::endLinesWithCrLf(*bytes),
                                 &error)) {
        showError(error);
        return true;
    }

    error = m_os.settings.createKey();
    if (!error.empty()) {
        showError(error);
        return true;
    }

    const std::string ipType = m_os.settings.value("IpType").value_or(std::string());
    const auto next = [this](ModeResult result) { afterRememberedMode(result); };
    // A folder that takes no file cannot take the rewritten one either: said once already.
    if (m_readOnly)
        afterRememberedMode(ModeResult::Refused);
    else if (ipType == "InIp")
        applyMode(ServiceMode::Lan, next);
    else if (ipType == "OutIp")
        applyMode(ServiceMode::Public, next);
    else
        afterRememberedMode(ModeResult::Refused);
    return true;
}

void ControlPanel::afterRememberedMode(ModeResult result)
{
    if (result == ModeResult::Failed)
        return;
    const bool hide =
        m_os.settings.value("HideServerProcess") == std::optional<std::string>("True");
    if (m_view.hideServerProcessChecked() != hide) {
        m_view.setHideServerProcessChecked(hide);
        if (!CheckBoxHideServerProcessClick())
            return;
    }
    refreshAddresses([this](bool ok) {
        if (ok)
            m_view.showBalloon(PanelTexts::BalloonTitle, PanelTexts::BalloonText, 10000);
    });
}

// A copy installed where its user cannot write starts its own folder from the sample; one
// already there is the user's and stays.
void ControlPanel::seedDataFolder()
{
    const ProgramLocation& location = m_os.location;
    if (location.dataFolder == location.folder)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(Paths::fromUtf8(location.dataFolder), ignored);
    const std::filesystem::path config = Paths::fromUtf8(dataFile("zembrola.ini"));
    if (location.sampleConfig.empty() || std::filesystem::exists(config, ignored))
        return;
    // A copy that fails shows up at once: the file cannot be opened, and that is reported.
    std::filesystem::copy_file(Paths::fromUtf8(location.sampleConfig), config, ignored);
}

// Told once, at start-up, rather than by a box for every line of the log that cannot be
// saved; the panel then saves nothing there and works on.
void ControlPanel::checkDataFolder()
{
    const std::string reason = TextLines::folderWriteError(m_os.location.dataFolder);
    if (reason.empty())
        return;
    m_readOnly = true;
    m_view.message(PanelTexts::folderNotWritable(Paths::native(m_os.location.dataFolder), reason),
                   PanelTexts::Title, MessageIcon::Stop);
}

void ControlPanel::FillDefaults()
{
    for (const Control control :
         {Control::Server_Name, Control::Server_Domain, Control::Server_Ping, Control::Server_Port,
          Control::SerVer_PublicNotice, Control::Server_MaxUser})
        setField(control, std::string());

    setField(Control::Server_Name, PanelTexts::defaultServerName());
    setField(Control::Server_Domain, PanelTexts::DefaultDomain);
    setField(Control::Server_Ping, PanelTexts::DefaultPing);
    setField(Control::Server_Port, PanelTexts::DefaultPort);
    for (const std::string& line : PanelTexts::defaultNoticeLines())
        appendLine(Control::SerVer_PublicNotice, line);
    setField(Control::Server_MaxUser, PanelTexts::DefaultMaxUser);
}

void ControlPanel::restoreStoredFields(const Lines& configLines)
{
    const StoredFields stored = readStoredFields(configLines);
    const auto restore = [this](Control control, const std::optional<std::string>& value) {
        if (value)
            setField(control, *value);
    };
    restore(Control::Server_Name, stored.name);
    restore(Control::Server_Domain, stored.domain);
    restore(Control::Server_Port, stored.port);
    restore(Control::Server_MaxUser, stored.maxUser);
    restore(Control::Server_Ping, stored.ping);
    if (stored.notice)
        setField(Control::SerVer_PublicNotice, TextLines::join(*stored.notice));
}

// Any edit of a setting stops the server: what runs no longer matches what the fields say.
void ControlPanel::Server_NameChange()
{
    ButtonStopServerClick();
}
void ControlPanel::Server_DomainChange()
{
    ButtonStopServerClick();
}
void ControlPanel::Server_PortChange()
{
    ButtonStopServerClick();
}
void ControlPanel::Server_MaxUserChange()
{
    ButtonStopServerClick();
}
void ControlPanel::Server_PingChange()
{
    ButtonStopServerClick();
}
void ControlPanel::SerVer_PublicNoticeChange()
{
    ButtonStopServerClick();
}

void ControlPanel::ControlChanged(Control control)
{
    switch (control) {
    case Control::Server_Name: Server_NameChange(); break;
    case Control::Server_Domain: Server_DomainChange(); break;
    case Control::Server_Port: Server_PortChange(); break;
    case Control::Server_MaxUser: Server_MaxUserChange(); break;
    case Control::Server_Ping: Server_PingChange(); break;
    case Control::SerVer_PublicNotice: SerVer_PublicNoticeChange(); break;
    case Control::MemoLog: MemoLogChange(); break;
    case Control::WaiWangIP:
    case Control::NeiWangIP:
    case Control::MemoConfigserver:
    case Control::MemoHelp: break;
    }
}

bool ControlPanel::CheckBoxHideServerProcessClick()
{
    const std::string error = m_os.settings.setValue(
        "HideServerProcess", m_view.hideServerProcessChecked() ? "True" : "False");
    if (!error.empty()) {
        showError(error);
        return false;
    }
    return true;
}

void ControlPanel::FormClose()
{
    stopServer(true);
    m_closed = true;
}

void ControlPanel::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    m_closed = true;
    m_view.removeTrayIcon();
}

void ControlPanel::showError(const std::string& text)
{
    m_view.message(text, PanelTexts::Title, MessageIcon::Stop);
}

void ControlPanel::setField(Control control, const std::string& text)
{
    // A line field's text that stays the same is no change; a multi-line field's new text
    // always is, as in the form.
    const bool multiLine = control == Control::SerVer_PublicNotice
                           || control == Control::MemoConfigserver || control == Control::MemoLog
                           || control == Control::MemoHelp;
    if (!multiLine && m_view.text(control) == text)
        return;
    m_view.setText(control, text);
    if (!m_quietFields)
        ControlChanged(control);
}

// One change of the control, so its change handler runs once per added line.
void ControlPanel::appendLine(Control control, const std::string& line)
{
    const std::string current = m_view.text(control);
    std::string insertion;
    if (!current.empty() && current.back() != '\n')
        insertion += '\n';
    insertion += line;
    insertion += '\n';
    m_view.appendText(control, insertion);
    if (!m_quietFields || control == Control::MemoLog)
        ControlChanged(control);
}

Lines ControlPanel::lines(Control control) const
{
    return TextLines::split(m_view.text(control));
}

std::string ControlPanel::settingOr(const std::string& name, const std::string& fallback) const
{
    const std::optional<std::string> value = m_os.settings.value(name);
    return value && !value->empty() ? *value : fallback;
}

std::string ControlPanel::serverFile() const
{
    return Paths::join(m_os.location.folder, m_os.location.serverName);
}

std::string ControlPanel::dataFile(const std::string& name) const
{
    return Paths::join(m_os.location.dataFolder, name);
}

ServerFields ControlPanel::serverFields() const
{
    return ServerFields{m_view.text(Control::Server_Name), m_view.text(Control::Server_Domain),
                        m_view.text(Control::Server_Port), m_view.text(Control::Server_MaxUser),
                        m_view.text(Control::Server_Ping), lines(Control::SerVer_PublicNotice)};
}

void ControlPanel::beginWait()
{
    if (m_waits++ == 0)
        m_view.setBusy(true);
}

void ControlPanel::endWait()
{
    if (m_waits > 0 && --m_waits == 0)
        m_view.setBusy(false);
}
