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

QString executableName(const QString& procEntry)
{
    QString target = QFileInfo(procEntry + QStringLiteral("/exe")).symLinkTarget();
    if (!target.isEmpty()) {
        target.remove(QStringLiteral(" (deleted)"));
        return QFileInfo(target).fileName();
    }
    return QString();
}

QString commandName(const QString& procEntry)
{
    QFile comm(procEntry + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool sameName(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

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
    const QDir proc(QStringLiteral("/proc"));
    const pid_t self = getpid();
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        const QString path = proc.filePath(entry);
        // The executable's own name where it can be read; the command name for processes
        // of other users, whose executable link is closed to us.
        const QString exe = executableName(path);
        if (!sameName(exe, name) && !(exe.isEmpty() && sameName(commandName(path), name)))
            continue;
        // SIGTERM lets the server close its sockets and exit cleanly.
        result = ::kill(pid, SIGTERM) == 0;
    }
    return result;
}
