// The Linux implementations of the panel's OS services (made with Qt, which the Linux window
// uses anyway), and one owner that builds them all for the program. Tests build single
// services with their own paths and limits.
#pragma once

#include "core/os_services.h"

#include <QLockFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <memory>

class IniSettingsStore final : public SettingsStore {
public:
    explicit IniSettingsStore(QString filePath);
    // The INI file in the user's configuration folder.
    static QString defaultPath();
    std::string createKey() override;
    std::optional<std::string> value(const std::string& name) const override;
    std::string setValue(const std::string& name, const std::string& value) override;

private:
    QString m_path;
};

class LockFileInstanceLock final : public InstanceLock {
public:
    // folder empty: the user's runtime folder.
    explicit LockFileInstanceLock(QString folder = QString());
    bool acquire(const std::string& name) override;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
};

class LinuxProcessControl final : public ProcessControl {
public:
    // folder: the panel's own; only a server started from there is ever stopped. With a
    // working folder given, only one that also runs in that folder: a panel installed for
    // every user shares its server program with every other copy and with the command line.
    explicit LinuxProcessControl(QString folder, QString workingFolder = QString());
    // A watched server still running is ended with it.
    ~LinuxProcessControl() override;
    // Where no terminal shows it (hidden, or no display), the program runs as the panel's
    // child with its output read, so that ended tells its exit code and last line; in a
    // terminal it runs detached and its end is not known.
    std::string start(const std::string& program, const std::string& workingFolder, bool hidden,
                      std::function<void(ServerEnd)> ended) override;
    // Ends only the processes whose executable is the file of that name in the folder, so
    // services and other users' servers of the same name run on.
    bool KillProcessByExeName(const std::string& name) override;
    // Linux has no such privilege: ending one's own processes needs none.
    bool EnableDebugPrivilege() override { return false; }

private:
    std::string startWatched(const QString& program, const QString& workingFolder,
                             std::function<void(ServerEnd)> ended);

    QString m_folder;
    QString m_workingFolder;
    // Parent of the watched servers.
    std::unique_ptr<QObject> m_children;
};

class LinuxDesktop final : public Desktop {
public:
    void copyText(const std::string& text) override;
    void openUrl(const std::string& encodedUrl) override;
    std::string GetShellFolder(const std::string& name) override;
    bool CreateShortcut(const std::string& target, const std::string& linkFile,
                        const std::string& description) override;
    std::string shortcutExtension() const override { return ".desktop"; }
};

// Both questions run in Qt's event loop; their answers come from it too.
class LinuxNetProbe final : public NetProbe {
public:
    // hostName: the name whose addresses count as the LAN address; empty for this machine's.
    explicit LinuxNetProbe(int requestLimitMs = 15000, int connectLimitMs = 5000,
                           QString hostName = QString());
    ~LinuxNetProbe() override;
    bool connectedState() override;
    void checkConnection(const std::string& address, std::function<void(bool)> done) override;
    void get(const std::string& address, std::function<void(HttpResult)> done) override;
    LocalAddresses localAddresses() override;

private:
    int m_requestLimitMs;
    int m_connectLimitMs;
    QString m_hostName;
    // Parent of every question in flight, so none outlives the probe.
    std::unique_ptr<QObject> m_questions;
    QNetworkAccessManager* m_manager;
};

class LocalSystemClock final : public SystemClock {
public:
    LocalTime now() const override;
    std::string shortDateFormat() const override { return "yyyy-MM-dd"; }
    std::string longTimeFormat() const override { return "HH:mm:ss"; }
};

// Where a program in folder keeps its files, for a user whose home and data home are
// given: see chooseDataFolder. The sample comes from the package's share folder, else from
// beside the program.
ProgramLocation linuxProgramLocation(const QString& folder, const QString& panelFile,
                                     bool folderWritable, const QString& xdgDataHome,
                                     const QString& home);

// Everything the program needs, made after the QApplication and destroyed after the window.
class LinuxOsServices {
public:
    LinuxOsServices();
    OsServices services();

private:
    ProgramLocation m_location;
    IniSettingsStore m_settings;
    LockFileInstanceLock m_lock;
    LinuxProcessControl m_processes;
    LinuxDesktop m_desktop;
    LinuxNetProbe m_net;
    LocalSystemClock m_clock;
};
