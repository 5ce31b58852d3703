// The Qt side of the panel's Windows services: text conversion and the panel's error texts.
#include "windows_services.h"

#include <QCoreApplication>
#include <QDir>

namespace {

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

}  // namespace

RegistrySettingsStore::RegistrySettingsStore()
    : m_store(brasswick::win32::RegistryRoot::LocalMachine, L"SOFTWARE", L"Brasswick")
{}

QString RegistrySettingsStore::createKey()
{
    if (m_store.createKey())
        return QString();
    return QStringLiteral("Failed to create key %1").arg(QString::fromStdWString(m_store.name()));
}

std::optional<QString> RegistrySettingsStore::value(const QString& name) const
{
    const std::optional<std::wstring> text = m_store.value(wide(name));
    if (!text)
        return std::nullopt;
    return QString::fromStdWString(*text);
}

QString RegistrySettingsStore::setValue(const QString& name, const QString& value)
{
    if (m_store.setValue(wide(name), wide(value)))
        return QString();
    return QStringLiteral("Failed to set data for '%1'").arg(name);
}

bool MutexInstanceLock::acquire(const QString& name)
{
    return m_mutex.acquire(wide(name)) != brasswick::win32::InstanceMutex::Outcome::HeldElsewhere;
}

WindowsProcessControl::WindowsProcessControl(QString folder) : m_folder(std::move(folder)) {}

void WindowsProcessControl::start(const QString& program, const QString& workingFolder, bool hidden)
{
    brasswick::win32::startProgram(wide(native(program)), wide(native(workingFolder)), hidden);
}

bool WindowsProcessControl::KillProcessByExeName(const QString& name)
{
    return brasswick::win32::endProgram(wide(native(QDir(m_folder).filePath(name))));
}

bool WindowsProcessControl::EnableDebugPrivilege()
{
    return brasswick::win32::enableDebugPrivilege();
}

void WindowsDesktop::copyText(const QString& text)
{
    m_qt.copyText(text);
}

void WindowsDesktop::openUrl(const QByteArray& encodedUrl)
{
    m_qt.openUrl(encodedUrl);
}

QString WindowsDesktop::GetShellFolder(const QString& name)
{
    return QString::fromStdWString(brasswick::win32::shellFolder(wide(name)));
}

bool WindowsDesktop::CreateShortcut(const QString& target, const QString& linkFile,
                                    const QString& description)
{
    // Only a link that cannot be made at all is a failure; a file that cannot be saved
    // goes unreported, as on Linux.
    return brasswick::win32::createShortcut(wide(native(target)), wide(native(linkFile)),
                                            wide(description))
           != brasswick::win32::ShortcutOutcome::NotMade;
}

void WindowsDesktop::hideTaskbarButton(QWidget& window)
{
    // Qt::Tool gives the window WS_EX_TOOLWINDOW, which keeps it off the taskbar.
    m_qt.hideTaskbarButton(window);
}

WindowsOsServices::WindowsOsServices() : m_processes(QCoreApplication::applicationDirPath()) {}

OsServices WindowsOsServices::services()
{
    return OsServices{
        m_settings,
        m_lock,
        m_processes,
        m_dialogs,
        m_desktop,
        m_tray,
        m_net,
        m_clock,
        ProgramLocation{QCoreApplication::applicationDirPath(),
                        QCoreApplication::applicationFilePath(), QStringLiteral("Zembrola.exe")},
    };
}
