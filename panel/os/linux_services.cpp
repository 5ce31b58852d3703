// The user's own state on Linux (the settings file and the one-copy lock) and the owner that
// builds every Linux service for the program.
#include "linux_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

IniSettingsStore::IniSettingsStore(QString filePath) : m_path(std::move(filePath)) {}

QString IniSettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Brasswick/Brasswick.ini");
}

QString IniSettingsStore::createKey()
{
    const QFileInfo info(m_path);
    QFile file(m_path);
    if (!QDir().mkpath(info.absolutePath()) || !file.open(QIODevice::Append))
        return QStringLiteral("Failed to create key %1").arg(info.completeBaseName());
    return QString();
}

std::optional<QString> IniSettingsStore::value(const QString& name) const
{
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    const QSettings settings(m_path, QSettings::IniFormat);
    if (!settings.contains(name))
        return std::nullopt;
    return settings.value(name).toString();
}

QString IniSettingsStore::setValue(const QString& name, const QString& value)
{
    const QString failure = QStringLiteral("Failed to set data for '%1'").arg(name);
    // Only start-up creates the key; a write never does.
    if (!QFileInfo::exists(m_path))
        return failure;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(name, value);
    settings.sync();
    return settings.status() == QSettings::NoError ? QString() : failure;
}

LockFileInstanceLock::LockFileInstanceLock(QString folder) : m_folder(std::move(folder)) {}

bool LockFileInstanceLock::acquire(const QString& name)
{
    QString folder = m_folder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(name + QStringLiteral(".lock")));
    // A lock left by a copy that died is taken over: QLockFile checks whether its owner lives.
    if (m_lock->tryLock(0))
        return true;
    return m_lock->error() != QLockFile::LockFailedError;
}

LinuxOsServices::LinuxOsServices()
    : m_settings(IniSettingsStore::defaultPath()),
      m_processes(QCoreApplication::applicationDirPath())
{}

OsServices LinuxOsServices::services()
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
                        QCoreApplication::applicationFilePath(), QStringLiteral("Zembrola")},
    };
}
