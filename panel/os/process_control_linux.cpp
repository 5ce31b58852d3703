#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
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

// The file the process runs, as a canonical path; empty when the link is closed to us
// (another user's process).
QString executablePath(const QString& procEntry)
{
    QString target = QFileInfo(procEntry + QStringLiteral("/exe")).symLinkTarget();
    if (target.isEmpty())
        return QString();
    // A server whose file was replaced since it started (an upgrade) still counts.
    target.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(target).canonicalFilePath();
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(QString folder) : m_folder(std::move(folder)) {}

void LinuxProcessControl::start(const QString& program, const QString& workingFolder, bool hidden)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // The program path is passed as one argument, never through a shell, so no character of
    // the folder name can change what runs.
    const QString terminal = hidden ? QString() : terminalProgram();
    if (!terminal.isEmpty()) {
        process.setProgram(terminal);
        process.setArguments({QStringLiteral("-e"), program});
    } else {
        process.setProgram(program);
    }
    if (hidden) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.startDetached();
}

bool LinuxProcessControl::KillProcessByExeName(const QString& name)
{
    bool result = false;
    // Compared as canonical paths, so a link to the folder or a second way to write it still
    // names the same file.
    const QString program = QFileInfo(QDir(m_folder).filePath(name)).canonicalFilePath();
    if (program.isEmpty())
        return false;
    const QDir proc(QStringLiteral("/proc"));
    const pid_t self = getpid();
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        if (executablePath(proc.filePath(entry)) != program)
            continue;
        // SIGTERM lets the server close its sockets and exit cleanly.
        result = ::kill(pid, SIGTERM) == 0;
    }
    return result;
}
