#include "linux_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "core/gbk.h"
#include "core/panel_limits.h"

#include <chrono>
#include <memory>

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

// The last non-empty line of what a program wrote, without its line break.
std::string lastLine(const std::string& output)
{
    std::size_t end = output.size();
    while (end > 0) {
        while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r'))
            --end;
        std::size_t start = end;
        while (start > 0 && output[start - 1] != '\n' && output[start - 1] != '\r')
            --start;
        if (start < end)
            return output.substr(start, end - start);
        end = start;
    }
    return std::string();
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(QString folder, QString workingFolder)
    : m_folder(std::move(folder)), m_workingFolder(std::move(workingFolder)),
      m_children(std::make_unique<QObject>())
{}

LinuxProcessControl::~LinuxProcessControl() = default;

std::string LinuxProcessControl::start(const std::string& program, const std::string& workingFolder,
                                       bool hidden, std::function<void(ServerEnd)> ended)
{
    const QString programPath = QString::fromStdString(program);
    // A terminal starts whether or not the program it is to run is there, so that is asked
    // first.
    const QFileInfo file(programPath);
    if (!file.exists())
        return std::strerror(ENOENT);
    if (!file.isFile() || !file.isExecutable())
        return std::strerror(EACCES);
    // A server whose end is asked for and whose output nobody else reads (no terminal shows
    // it) runs as the panel's child, its output to the panel, so that its end and its last
    // line are known. One in a terminal runs detached, watched by nobody.
    const QString terminal = hidden ? QString() : terminalProgram();
    if (ended && terminal.isEmpty())
        return startWatched(programPath, QString::fromStdString(workingFolder), std::move(ended));
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(workingFolder));
    // The program path is passed as one argument, never through a shell, so no character of
    // the folder name can change what runs.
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

std::string LinuxProcessControl::startWatched(const QString& program, const QString& workingFolder,
                                              std::function<void(ServerEnd)> ended)
{
    auto* process = new QProcess(m_children.get());
    process->setWorkingDirectory(workingFolder);
    process->setProgram(program);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    auto tail = std::make_shared<std::string>();
    const auto began = std::chrono::steady_clock::now();
    const auto keep = [process, tail] {
        const QByteArray bytes = process->readAllStandardOutput();
        tail->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (tail->size() > PanelLimits::ServerOutputTail)
            tail->erase(0, tail->size() - PanelLimits::ServerOutputTail);
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, keep);
    QObject::connect(process, &QProcess::finished, process,
                     [process, tail, began, keep, ended](int code, QProcess::ExitStatus status) {
                         keep();
                         ServerEnd end;
                         end.exitCode = status == QProcess::NormalExit ? code : -1;
                         // Its output to a pipe is GBK, as the server writes for programs.
                         end.lastLine = Gbk::toUtf8(lastLine(*tail));
                         end.ranForMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - began)
                                            .count();
                         process->deleteLater();
                         ended(end);
                     });
    process->start();
    if (!process->waitForStarted(5000)) {
        const std::string reason = process->errorString().toStdString();
        process->disconnect();
        delete process;
        return reason;
    }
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
