// The log file and clock, the tray icon with the window's hiding and showing, the desktop
// shortcut and the web links.
#include "tform1.h"

#include "panel_log.h"
#include "panel_texts.h"
#include "text_lines.h"
#include "ui_tform1.h"

#include <QMouseEvent>

void TForm1::MemoLogChange()
{
    const QString name = logFileName(m_os.clock.now().date(), m_os.clock.shortDateFormat());
    QString error;
    if (!TextLines::saveFile(programFile(name), TextLines::lines(*ui->MemoLog), &error))
        showError(error);
}

void TForm1::TimerNowTimer()
{
    m_clockText->setText(
        clockText(m_os.clock.now(), m_os.clock.shortDateFormat(), m_os.clock.longTimeFormat()));
}

void TForm1::HideApplicationWindow()
{
    // Without a tray the window could never be brought back, so it keeps its taskbar entry.
    if (m_os.tray.isAvailable())
        m_os.desktop.hideTaskbarButton(*this);
}

void TForm1::CoolTrayIcon1Click()
{
    hide();
    show();
    raise();
    activateWindow();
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
    close();
}

void TForm1::Button5Click()
{
    if (!m_os.tray.isAvailable()) {
        showMinimized();
        return;
    }
    hide();
    HideApplicationWindow();
}

void TForm1::CreateDesktopShortcut()
{
    const QString folder = m_os.desktop.GetShellFolder(QStringLiteral("Desktop"));
    // A bare file name would land in whatever folder the panel was started from.
    if (folder.isEmpty())
        return;
    const QString link = folder + PanelTexts::ShortcutName + m_os.desktop.shortcutExtension();
    if (!m_os.desktop.CreateShortcut(m_os.location.panelFile, link,
                                     PanelTexts::shortcutDescription()))
        m_os.dialogs.message(PanelTexts::ShortcutFailed, PanelTexts::Title, Dialogs::Icon::None);
}

namespace {

QByteArray siteAddress(const char* path)
{
    return QByteArrayLiteral("http://") + PanelTexts::PublisherSite.toUtf8() + '/' + path;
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
                         + TextLines::toGbk(PanelTexts::PublisherName).toPercentEncoding());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui->Label3)
            Label3Click();
        else if (watched == ui->Label10)
            Label10Click();
    }
    return QWidget::eventFilter(watched, event);
}
