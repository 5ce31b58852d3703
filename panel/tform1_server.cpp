// The service modes, which write zembrola.ini, and Start and Stop of the server.
#include "tform1.h"

#include "panel_texts.h"
#include "text_lines.h"
#include "ui_tform1.h"

#include <QApplication>
#include <QStatusBar>

void TForm1::ButtonOutIPClick()
{
    applyMode(ServiceMode::Public);
}

void TForm1::ButtonInIPClick()
{
    applyMode(ServiceMode::Lan);
}

TForm1::ModeResult TForm1::applyMode(ServiceMode mode)
{
    // Both addresses are refreshed whichever mode is chosen.
    if (!ButtonGetNeiIPClick() || !ButtonGetWaiIPClick())
        return ModeResult::Failed;

    const bool isPublic = mode == ServiceMode::Public;
    QLineEdit* used = isPublic ? ui->WaiWangIP : ui->NeiWangIP;
    QLineEdit* other = isPublic ? ui->NeiWangIP : ui->WaiWangIP;
    if (used->text().isEmpty()) {
        m_os.dialogs.message(PanelTexts::NoPublicAddress, PanelTexts::Title, Dialogs::Icon::None);
        return ModeResult::Refused;
    }

    // The file is rewritten whole; the one key an operator adds by hand survives it.
    QString unread;
    const std::optional<QStringList> current =
        TextLines::loadFile(programFile(QStringLiteral("zembrola.ini")), &unread);
    const std::optional<QString> sessionPorts =
        current ? readStoredFields(*current).sessionPorts : std::nullopt;
    TextLines::setLines(*ui->MemoConfigserver,
                        composeConfigLines(mode, used->text(), serverFields(),
                                           PanelTexts::PublisherSite, sessionPorts));

    const QString error = m_os.settings.setValue(
        QStringLiteral("IpType"), isPublic ? QStringLiteral("OutIp") : QStringLiteral("InIp"));
    if (!error.isEmpty()) {
        showError(error);
        return ModeResult::Failed;
    }

    QPalette red = used->palette();
    red.setColor(QPalette::Base, QColor(255, 0, 0));
    used->setPalette(red);
    other->setPalette(QApplication::palette(other));

    QString saveError;
    if (!TextLines::saveFile(programFile(QStringLiteral("zembrola.ini")),
                             TextLines::lines(*ui->MemoConfigserver), &saveError)) {
        showError(saveError);
        return ModeResult::Failed;
    }
    return ModeResult::Written;
}

void TForm1::ButtonStartServerClick()
{
    ButtonStopServerClick();
    ui->Image_Stop->hide();
    ui->Image_Start->show();
    appendLog(PanelTexts::LogStarted);
    // The server reads zembrola.ini from its working folder, so it runs in the folder the
    // file was written to, whatever folder the panel itself was started from.
    m_os.processes.start(programFile(m_os.location.serverName), m_os.location.folder,
                         ui->CheckBoxHideServerProcess->isChecked());
    setStatus(PanelTexts::StatusStarted);
}

void TForm1::ButtonStopServerClick()
{
    stopServer(false);
}

void TForm1::stopServer(bool closing)
{
    if (!closing) {
        ui->Image_Stop->show();
        ui->Image_Start->hide();
    }
    appendLog(PanelTexts::LogStopped);
    m_os.processes.EnableDebugPrivilege();
    m_os.processes.KillProcessByExeName(m_os.location.serverName);
    setStatus(PanelTexts::StatusStopped);
}

void TForm1::setStatus(const QString& text)
{
    m_statusText->setText(text);
    // The handler may block for a while yet; show the new state at once.
    if (isVisible())
        repaint();
}

void TForm1::appendLog(const QString& text)
{
    TextLines::appendLine(*ui->MemoLog, m_clockText->text() + QStringLiteral(" ") + text);
}
