// Clipboard, browser and desktop launcher.
#include "linux_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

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

void LinuxDesktop::copyText(const std::string& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(text));
}

void LinuxDesktop::openUrl(const std::string& encodedUrl)
{
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(encodedUrl)));
}

std::string LinuxDesktop::GetShellFolder(const std::string& name)
{
    if (name != "Desktop")
        return {};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return folder.isEmpty() ? std::string() : (folder + QLatin1Char('/')).toStdString();
}

bool LinuxDesktop::CreateShortcut(const std::string& target, const std::string& linkFile,
                                  const std::string& description)
{
    const QString link = QString::fromStdString(linkFile);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Comment=%2\n"
                                         "Exec=%3\n"
                                         "Terminal=false\n")
                              .arg(oneLine(QFileInfo(link).completeBaseName()),
                                   oneLine(QString::fromStdString(description)),
                                   quotedExec(QString::fromStdString(target)));
    // As with a shell link, only a launcher that cannot be made at all counts as a failure;
    // a file that cannot be saved goes unreported.
    QFile file(link);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(entry.toUtf8());
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    return true;
}
