// The service modes, which write zembrola.ini, and Start and Stop of the server.
#include "control_panel.h"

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

        // The file is rewritten whole; the keys an operator adds by hand survive it.
        std::string unread;
        const std::optional<Lines> current = TextLines::loadFile(dataFile("zembrola.ini"), &unread);
        const OperatorLines carried =
            current ? readStoredFields(*current).carried : OperatorLines{};
        setField(Control::MemoConfigserver,
                 TextLines::join(composeConfigLines(mode, address, serverFields(),
                                                    PanelTexts::PublisherSite, carried)));

        const std::string error = m_os.settings.setValue("IpType", isPublic ? "OutIp" : "InIp");
        if (!error.empty()) {
            showError(error);
            finish(ModeResult::Failed);
            return;
        }

        m_view.setHighlighted(used, true);
        m_view.setHighlighted(other, false);

        std::string saveError;
        if (!TextLines::saveFile(dataFile("zembrola.ini"), lines(Control::MemoConfigserver),
                                 &saveError)) {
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
    const std::string failure = m_os.processes.start(serverFile(), m_os.location.dataFolder,
                                                     m_view.hideServerProcessChecked());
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

void ControlPanel::stopServer(bool closing)
{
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
