// The Linux implementations of the panel's OS services, and one owner that builds them all
// for the program. Tests build single services with their own paths and limits.
#pragma once

#include "os_services.h"

#include <QLockFile>
#include <QSystemTrayIcon>

#include <memory>

class IniSettingsStore final : public SettingsStore {
public:
    explicit IniSettingsStore(QString filePath);
    // The INI file in the user's configuration folder.
    static QString defaultPath();
    QString createKey() override;
    std::optional<QString> value(const QString& name) const override;
    QString setValue(const QString& name, const QString& value) override;

private:
    QString m_path;
};

class LockFileInstanceLock final : public InstanceLock {
public:
    // folder empty: the user's runtime folder.
    explicit LockFileInstanceLock(QString folder = QString());
    bool acquire(const QString& name) override;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
};

class LinuxProcessControl final : public ProcessControl {
public:
    // folder: the panel's own; only a server started from there is ever stopped.
    explicit LinuxProcessControl(QString folder);
    void start(const QString& program, const QString& workingFolder, bool hidden) override;
    // Ends only the processes whose executable is the file of that name in the folder, so
    // services and other users' servers of the same name run on.
    bool KillProcessByExeName(const QString& name) override;
    // Linux has no such privilege: ending one's own processes needs none.
    bool EnableDebugPrivilege() override { return false; }

private:
    QString m_folder;
};

class MessageBoxDialogs final : public Dialogs {
public:
    void message(const QString& text, const QString& caption, Icon icon) override;
};

class LinuxDesktop final : public Desktop {
public:
    void copyText(const QString& text) override;
    void openUrl(const QByteArray& encodedUrl) override;
    QString GetShellFolder(const QString& name) override;
    bool CreateShortcut(const QString& target, const QString& linkFile,
                        const QString& description) override;
    QString shortcutExtension() const override { return QStringLiteral(".desktop"); }
    void hideTaskbarButton(QWidget& window) override;
};

class SystemTray final : public Tray {
public:
    bool isAvailable() const override;
    void show(const QString& toolTip, const QIcon& icon, QMenu* menu,
              std::function<void()> onClick) override;
    void showBalloon(const QString& title, const QString& text, int timeoutMs) override;
    void remove() override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

class LinuxNetProbe final : public NetProbe {
public:
    // hostName: the name whose addresses count as the LAN address; empty for this machine's.
    explicit LinuxNetProbe(int requestLimitMs = 15000, int connectLimitMs = 5000,
                           QString hostName = QString());
    bool connectedState() override;
    bool checkConnection(const QString& address) override;
    HttpResult get(const QString& address) override;
    LocalAddresses localAddresses() override;

private:
    int m_requestLimitMs;
    int m_connectLimitMs;
    QString m_hostName;
};

class LocalSystemClock final : public SystemClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QString shortDateFormat() const override { return QStringLiteral("yyyy-MM-dd"); }
    QString longTimeFormat() const override { return QStringLiteral("HH:mm:ss"); }
};

// Everything the program needs, made after the QApplication and destroyed after the window.
class LinuxOsServices {
public:
    LinuxOsServices();
    OsServices services();

private:
    IniSettingsStore m_settings;
    LockFileInstanceLock m_lock;
    LinuxProcessControl m_processes;
    MessageBoxDialogs m_dialogs;
    LinuxDesktop m_desktop;
    SystemTray m_tray;
    LinuxNetProbe m_net;
    LocalSystemClock m_clock;
};
