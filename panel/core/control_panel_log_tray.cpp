// The log file and clock, the tray icon with the window's hiding and showing, the desktop
// shortcut and the web links.
#include "control_panel.h"

#include "gbk.h"
#include "panel_log.h"
#include "panel_texts.h"

void ControlPanel::MemoLogChange()
{
    // The folder's refusal was told at start-up.
    if (m_readOnly)
        return;
    const std::string name = logFileName(m_os.clock.now(), m_os.clock.shortDateFormat());
    const std::string path = dataFile(name);
    auto head = m_logFileHeads.find(name);
    if (head == m_logFileHeads.end()) {
        std::string missing;
        head =
            m_logFileHeads.emplace(name, TextLines::loadBytes(path, &missing).value_or("")).first;
    }
    std::string error;
    // Once: a log that cannot be saved fails again at every line, and a box for each would
    // bury the window.
    if (!TextLines::saveBytes(path, head->second + TextLines::encodeLines(lines(Control::MemoLog)),
                              &error)
        && !m_logFailureShown) {
        m_logFailureShown = true;
        showError(error);
    }
}

void ControlPanel::TimerNowTimer()
{
    m_clockText =
        clockText(m_os.clock.now(), m_os.clock.shortDateFormat(), m_os.clock.longTimeFormat());
    m_view.setClockText(m_clockText);
}

void ControlPanel::HideApplicationWindow()
{
    // Without a tray the window could never be brought back, so it keeps its taskbar entry.
    if (m_view.trayAvailable())
        m_view.hideTaskbarButton();
}

void ControlPanel::CoolTrayIcon1Click()
{
    m_view.showWindow();
}

void ControlPanel::N1Click()
{
    CoolTrayIcon1Click();
}

void ControlPanel::N2Click()
{
    Button5Click();
}

void ControlPanel::N3Click()
{
    m_view.closeWindow();
}

void ControlPanel::Button5Click()
{
    if (!m_view.trayAvailable()) {
        m_view.minimizeWindow();
        return;
    }
    m_view.hideWindow();
    HideApplicationWindow();
}

void ControlPanel::CreateDesktopShortcut()
{
    const std::string folder = m_os.desktop.GetShellFolder("Desktop");
    // A bare file name would land in whatever folder the panel was started from.
    if (folder.empty())
        return;
    const std::string link = folder + PanelTexts::ShortcutName + m_os.desktop.shortcutExtension();
    if (!m_os.desktop.CreateShortcut(m_os.location.panelFile, link,
                                     PanelTexts::shortcutDescription()))
        m_view.message(PanelTexts::ShortcutFailed, PanelTexts::Title, MessageIcon::None);
}

namespace {

std::string siteAddress(const char* path)
{
    return "http://" + PanelTexts::PublisherSite + "/" + path;
}

// Every byte but letters, digits and "-._~" as %XX.
std::string percentEncoded(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

}  // namespace

void ControlPanel::ButtonUpdateClick()
{
    m_os.desktop.openUrl(siteAddress("?Brasswick"));
}

void ControlPanel::Label3Click()
{
    m_os.desktop.openUrl(siteAddress("Game/jj/?Brasswick"));
}

void ControlPanel::Label10Click()
{
    // The guest book expects the publisher's name as GBK bytes; percent-encoding is how raw
    // bytes travel in an address.
    m_os.desktop.openUrl(siteAddress("Guestbook/Guestbook.asp?Title=")
                         + percentEncoded(Gbk::fromUtf8(PanelTexts::PublisherName)));
}
