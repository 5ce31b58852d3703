// Clipboard, browser, desktop launcher, taskbar, message boxes and the tray icon.
#include "linux_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace {

// Quoting of an Exec key: the path goes in double quotes, with the characters that stay
// special inside them escaped, so no file name can add an argument.
QString quotedExec(const QString& path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    // The key's own escape layer and the field codes come on top of the quoting.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

// Values of a desktop entry are one line each.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

}  // namespace

void LinuxDesktop::copyText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void LinuxDesktop::openUrl(const QByteArray& encodedUrl)
{
    QDesktopServices::openUrl(QUrl::fromEncoded(encodedUrl));
}

QString LinuxDesktop::GetShellFolder(const QString& name)
{
    if (name != QLatin1String("Desktop"))
        return QString();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

bool LinuxDesktop::CreateShortcut(const QString& target, const QString& linkFile,
                                  const QString& description)
{
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Comment=%2\n"
                                         "Exec=%3\n"
                                         "Terminal=false\n")
                              .arg(oneLine(QFileInfo(linkFile).completeBaseName()),
                                   oneLine(description), quotedExec(target));
    // As with a shell link, only a launcher that cannot be made at all counts as a failure;
    // a file that cannot be saved goes unreported.
    QFile file(linkFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(entry.toUtf8());
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    return true;
}

void LinuxDesktop::hideTaskbarButton(QWidget& window)
{
    // Desktops leave tool windows out of the taskbar. Changing the flags hides a shown
    // window, which every caller has done or is about to do anyway.
    window.setWindowFlag(Qt::Tool, true);
}

void MessageBoxDialogs::message(const QString& text, const QString& caption, Icon icon)
{
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case Icon::None: break;
    case Icon::Information: boxIcon = QMessageBox::Information; break;
    case Icon::Exclamation: boxIcon = QMessageBox::Warning; break;
    case Icon::Stop: boxIcon = QMessageBox::Critical; break;
    }
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok);
    box.exec();
}

bool SystemTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::show(const QString& toolTip, const QIcon& icon, QMenu* menu,
                      std::function<void()> onClick)
{
    if (!isAvailable())
        return;
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setToolTip(toolTip);
    m_icon->setContextMenu(menu);
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                     [onClick = std::move(onClick)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && onClick)
                             onClick();
                     });
    m_icon->show();
}

void SystemTray::showBalloon(const QString& title, const QString& text, int timeoutMs)
{
    if (m_icon)
        m_icon->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
}

void SystemTray::remove()
{
    if (m_icon)
        m_icon->hide();
    m_icon.reset();
}
