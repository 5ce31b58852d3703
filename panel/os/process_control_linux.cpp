#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A terminal only makes sense on a display; under a bare console or offscreen there is none.
QString terminalProgram()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QString();
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
}

// The file a /proc link names, as a canonical path; empty when the link is closed to us
// (another user's process).
QString linkedPath(const QString& procEntry, const char* link)
{
    QString target = QFileInfo(procEntry + QLatin1Char('/') + QLatin1String(link)).symLinkTarget();
    if (target.isEmpty())
        return QString();
    // A server whose file was replaced since it started (an upgrade) still counts.
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).canonicalFilePath();
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(QString folder, QString workingFolder)
    : m_folder(std::move(folder)), m_workingFolder(std::move(workingFolder))
{}

std::string LinuxProcessControl::start(const std::string& program, const std::string& workingFolder,
                                       bool hidden, std::function<void(ServerEnd)>)
{
    const QString programPath = QString::fromStdString(program);
    // A terminal starts whether or not the program it is to run is there, so that is asked
    // first.
    const QFileInfo file(programPath);
    if (!file.exists())
        return std::strerror(ENOENT);
    if (!file.isFile() || !file.isExecutable())
        return std::strerror(EACCES);
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(workingFolder));
    // The program path is passed as one argument, never through a shell, so no character of
    // the folder name can change what runs.
    const QString terminal = hidden ? QString() : terminalProgram();
    if (!terminal.isEmpty()) {
        process.setProgram(terminal);
        process.setArguments({QStringLiteral("-e"), programPath});
    } else {
        process.setProgram(programPath);
    }
    if (hidden) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!process.startDetached())
        return process.errorString().toStdString();
    return {};
}

bool LinuxProcessControl::KillProcessByExeName(const std::string& name)
{
    bool result = false;
    // Compared as canonical paths, so a link to the folder or a second way to write it still
    // names the same file.
    const QString program =
        QFileInfo(QDir(m_folder).filePath(QString::fromStdString(name))).canonicalFilePath();
    if (program.isEmpty())
        return false;
    const QString working =
        m_workingFolder.isEmpty() ? QString() : QFileInfo(m_workingFolder).canonicalFilePath();
    // A working folder that is gone holds no server of ours.
    if (!m_workingFolder.isEmpty() && working.isEmpty())
        return false;
    const QDir proc(QStringLiteral("/proc"));
    const pid_t self = getpid();
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        const QString procEntry = proc.filePath(entry);
        if (linkedPath(procEntry, "exe") != program)
            continue;
        if (!working.isEmpty() && linkedPath(procEntry, "cwd") != working)
            continue;
        // SIGTERM lets the server close its sockets and exit cleanly.
        result = ::kill(pid, SIGTERM) == 0;
    }
    return result;
}
