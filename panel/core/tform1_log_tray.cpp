// The log file and clock, the tray icon with the window's hiding and showing, the desktop
// shortcut and the web links.
#include "tform1.h"

#include "gbk.h"
#include "panel_log.h"
#include "panel_texts.h"

void TForm1::MemoLogChange()
{
    const std::string name = logFileName(m_os.clock.now(), m_os.clock.shortDateFormat());
    const std::string path = dataFile(name);
    auto head = m_logFileHeads.find(name);
    if (head == m_logFileHeads.end()) {
        std::string missing;
        head =
            m_logFileHeads.emplace(name, TextLines::loadBytes(path, &missing).value_or("")).first;
    }
    std::string error;
    if (!TextLines::saveBytes(path, head->second + TextLines::encodeLines(lines(Control::MemoLog)),
                              &error))
        showError(error);
}

void TForm1::TimerNowTimer()
{
    m_clockText =
        clockText(m_os.clock.now(), m_os.clock.shortDateFormat(), m_os.clock.longTimeFormat());
    m_view.setClockText(m_clockText);
}

void TForm1::HideApplicationWindow()
{
    // Without a tray the window could never be brought back, so it keeps its taskbar entry.
    if (m_view.trayAvailable())
        m_view.hideTaskbarButton();
}

void TForm1::CoolTrayIcon1Click()
{
    m_view.showWindow();
}

void TForm1::N1Click()
{
    CoolTrayIcon1Click();
}

void TForm1::N2Click()
{
    Button5Click();
}

void TForm1::N3Click()
{
    m_view.closeWindow();
}

void TForm1::Button5Click()
{
    if (!m_view.trayAvailable()) {
        m_view.minimizeWindow();
        return;
    }
    m_view.hideWindow();
    HideApplicationWindow();
}

void TForm1::CreateDesktopShortcut()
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

void TForm1::ButtonUpdateClick()
{
    m_os.desktop.openUrl(siteAddress("?Brasswick"));
}

void TForm1::Label3Click()
{
    m_os.desktop.openUrl(siteAddress("Game/jj/?Brasswick"));
}

void TForm1::Label10Click()
{
    // The guest book expects the publisher's name as GBK bytes; percent-encoding is how raw
    // bytes travel in an address.
    m_os.desktop.openUrl(siteAddress("Guestbook/Guestbook.asp?Title=")
                         + percentEncoded(Gbk::fromUtf8(PanelTexts::PublisherName)));
}
