// The service modes, which write zembrola.ini, and Start and Stop of the server.
#include "control_panel.h"

#include "panel_limits.h"
#include "panel_texts.h"
#include "paths.h"

void ControlPanel::ButtonOutIPClick()
{
    if (!busy())
        applyMode(ServiceMode::Public, {});
}

void ControlPanel::ButtonInIPClick()
{
    if (!busy())
        applyMode(ServiceMode::Lan, {});
}

void ControlPanel::applyMode(ServiceMode mode, ModeDone done)
{
    const auto finish = [done](ModeResult result) {
        if (done)
            done(result);
    };
    // Both addresses are refreshed whichever mode is chosen.
    refreshAddresses([this, mode, finish](bool refreshed) {
        if (!refreshed) {
            finish(ModeResult::Failed);
            return;
        }
        const bool isPublic = mode == ServiceMode::Public;
        const Control used = isPublic ? Control::WaiWangIP : Control::NeiWangIP;
        const Control other = isPublic ? Control::NeiWangIP : Control::WaiWangIP;
        const std::string address = m_view.text(used);
        if (address.empty()) {
            m_view.message(PanelTexts::NoPublicAddress, PanelTexts::Title, MessageIcon::None);
            finish(ModeResult::Refused);
            return;
        }

        // The file is rewritten whole, in the encoding it was saved in (GBK when new); the
        // keys an operator adds by hand survive it.
        std::string unread;
        TextEncoding encoding = TextEncoding::Gbk;
        const std::optional<Lines> current =
            TextLines::loadText(dataFile("zembrola.ini"), &encoding, &unread);
        const OperatorLines carried =
            current ? readStoredFields(*current).carried : OperatorLines{};
        setField(Control::MemoConfigserver,
                 TextLines::join(composeConfigLines(mode, address, serverFields(),
                                                    PanelTexts::PublisherSite, carried)));
        // A '?' in place of what the file cannot hold would be saved for good.
        std::string refused;
        const std::optional<std::string> bytes =
            TextLines::encodeLines(lines(Control::MemoConfigserver), encoding, &refused);
        if (!bytes) {
            m_view.message(
                PanelTexts::cannotEncode(Paths::native(dataFile("zembrola.ini")), refused),
                PanelTexts::Title, MessageIcon::Stop);
            finish(ModeResult::Refused);
            return;
        }

        const std::string error = m_os.settings.setValue("IpType", isPublic ? "OutIp" : "InIp");
        if (!error.empty()) {
            showError(error);
            finish(ModeResult::Failed);
            return;
        }

        m_view.setHighlighted(used, true);
        m_view.setHighlighted(other, false);

        std::string saveError;
        if (!TextLines::saveBytes(dataFile("zembrola.ini"), *bytes, &saveError)) {
            showError(saveError);
            finish(ModeResult::Failed);
            return;
        }
        finish(ModeResult::Written);
    });
}

void ControlPanel::ButtonStartServerClick()
{
    ButtonStopServerClick();
    // The server reads zembrola.ini from its working folder, so it runs in the folder the
    // file was written to, whatever folder the panel itself was started from.
    const unsigned run = ++m_serverRun;
    const std::string failure = m_os.processes.start(
        serverFile(), m_os.location.dataFolder, m_view.hideServerProcessChecked(),
        later<ServerEnd>([this, run](ServerEnd end) { serverEnded(run, end); }));
    // A server that never ran must not be shown as started: the window stays as Stop left it.
    if (!failure.empty()) {
        showError(PanelTexts::cannotRun(Paths::native(serverFile()), failure));
        return;
    }
    m_view.setIndicatorVisible(Indicator::Image_Stop, false);
    m_view.setIndicatorVisible(Indicator::Image_Start, true);
    appendLog(PanelTexts::LogStarted);
    setStatus(PanelTexts::StatusStarted);
}

void ControlPanel::ButtonStopServerClick()
{
    stopServer(false);
}

// A server that is gone is shown as stopped, with its reason; one that ended at once could
// never have served, so its reason is put in front of the person who pressed Start.
void ControlPanel::serverEnded(unsigned run, const ServerEnd& end)
{
    if (run != m_serverRun)
        return;
    ++m_serverRun;
    m_view.setIndicatorVisible(Indicator::Image_Start, false);
    m_view.setIndicatorVisible(Indicator::Image_Stop, true);
    appendLog(PanelTexts::serverEnded(end.exitCode, end.lastLine));
    setStatus(PanelTexts::StatusStopped);
    if (end.ranForMs < PanelLimits::StartWatchMs)
        showError(PanelTexts::serverEndedAtStart(Paths::native(serverFile()), end.exitCode,
                                                 end.lastLine));
}

void ControlPanel::stopServer(bool closing)
{
    ++m_serverRun;
    if (!closing) {
        m_view.setIndicatorVisible(Indicator::Image_Stop, true);
        m_view.setIndicatorVisible(Indicator::Image_Start, false);
    }
    appendLog(PanelTexts::LogStopped);
    m_os.processes.EnableDebugPrivilege();
    m_os.processes.KillProcessByExeName(m_os.location.serverName);
    setStatus(PanelTexts::StatusStopped);
}

void ControlPanel::setStatus(const std::string& text)
{
    m_view.setStatusText(text);
}

void ControlPanel::appendLog(const std::string& text)
{
    appendLine(Control::MemoLog, m_clockText + " " + text);
}
