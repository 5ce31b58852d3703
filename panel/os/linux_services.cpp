// The user's own state on Linux (the settings file and the one-copy lock), the clock, where
// the panel keeps its files, and the owner that builds every Linux service for the program.
#include "linux_services.h"

#include "core/data_folder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

}  // namespace

IniSettingsStore::IniSettingsStore(QString filePath) : m_path(std::move(filePath)) {}

QString IniSettingsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Brasswick/Brasswick.ini");
}

std::string IniSettingsStore::createKey()
{
    const QFileInfo info(m_path);
    QFile file(m_path);
    // Opening for append creates an empty file when there is none and leaves existing settings as
    // they are, so this can run at every start.
    if (!QDir().mkpath(info.absolutePath()) || !file.open(QIODevice::Append))
        return "Failed to create key " + s(info.completeBaseName());
    return {};
}

// No value means that the file or the name is missing; a name stored with empty text returns an
// empty string. The file is opened anew on each call.
std::optional<std::string> IniSettingsStore::value(const std::string& name) const
{
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    const QSettings settings(m_path, QSettings::IniFormat);
    if (!settings.contains(q(name)))
        return std::nullopt;
    return s(settings.value(q(name)).toString());
}

std::string IniSettingsStore::setValue(const std::string& name, const std::string& value)
{
    const std::string failure = "Failed to set data for '" + name + "'";
    // Only start-up creates the key; a write never does.
    if (!QFileInfo::exists(m_path))
        return failure;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(q(name), q(value));
    // Writes at once instead of when settings is destroyed, so that the status below tells whether
    // the file took the value.
    settings.sync();
    return settings.status() == QSettings::NoError ? std::string() : failure;
}

LockFileInstanceLock::LockFileInstanceLock(QString folder) : m_folder(std::move(folder)) {}

bool LockFileInstanceLock::acquire(const std::string& name)
{
    QString folder = m_folder;
    // The folder given to the constructor wins, then the user's runtime folder, then the temporary
    // folder.
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // Kept in a member because QLockFile gives up its lock when destroyed: the lock lasts as long
    // as this object.
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(q(name) + QStringLiteral(".lock")));
    // A lock left by a copy that died is taken over: QLockFile checks whether its owner lives.
    if (m_lock->tryLock(0))
        return true;
    // Reports false only when another live owner holds the lock. Other errors, such as a folder
    // that cannot be written, count as acquired, so they do not pass for a second copy.
    return m_lock->error() != QLockFile::LockFailedError;
}

LocalTime LocalSystemClock::now() const
{
    // Date and time come from one reading; two readings around midnight could pair the old date
    // with the new time.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    return LocalTime{date.year(), date.month(),  date.day(),
                     time.hour(), time.minute(), time.second()};
}

// sampleConfig stays empty when the data folder is the program's own, and also when neither
// candidate is a file.
ProgramLocation linuxProgramLocation(const QString& folder, const QString& panelFile,
                                     bool folderWritable, const QString& xdgDataHome,
                                     const QString& home)
{
    ProgramLocation location{s(folder), s(panelFile), "Zembrola", {}, {}};
    location.dataFolder = chooseDataFolder(s(folder), folderWritable, s(xdgDataHome), s(home));
    if (location.dataFolder != location.folder) {
        // The package puts the program into <prefix>/lib/zembrola and the sample into
        // <prefix>/share/zembrola; a copy lies beside the program too.
        const QDir programs(folder);
        // The first file found wins. For a program in /usr/lib/zembrola the first candidate is
        // /usr/share/zembrola/zembrola.ini, once cleanPath has resolved the ".." parts.
        for (const QString& candidate :
             {programs.filePath(QStringLiteral("../../share/zembrola/zembrola.ini")),
              programs.filePath(QStringLiteral("zembrola.ini"))}) {
            if (QFileInfo(candidate).isFile()) {
                location.sampleConfig = s(QDir::cleanPath(candidate));
                break;
            }
        }
    }
    return location;
}

// The application object must exist first, as its paths are read here. m_processes is built from
// m_location, so the class has to declare m_location before it: members are initialised in the
// order of declaration. It gets an empty folder when data and program share one.
LinuxOsServices::LinuxOsServices()
    : m_location(linuxProgramLocation(
        QCoreApplication::applicationDirPath(), QCoreApplication::applicationFilePath(),
        QFileInfo(QCoreApplication::applicationDirPath()).isWritable(),
        qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath())),
      m_settings(IniSettingsStore::defaultPath()),
      m_processes(QCoreApplication::applicationDirPath(),
                  m_location.dataFolder != m_location.folder ? q(m_location.dataFolder) : QString())
{}

OsServices LinuxOsServices::services()
{
    return OsServices{m_settings, m_lock, m_processes, m_desktop, m_net, m_clock, m_location};
}
