// The Windows implementations of the panel's OS services: thin Qt adapters over the Win32
// part in win32/ (which has its own tests), and the owner that builds them all for the
// program. Dialogs, tray, network probe and clock are Qt's own and shared with Linux.
#pragma once

#include "linux_services.h"
#include "os_services.h"
#include "win32_services.h"

// The two values under HKEY_LOCAL_MACHINE\SOFTWARE\Brasswick.
class RegistrySettingsStore final : public SettingsStore {
public:
    RegistrySettingsStore();
    QString createKey() override;
    std::optional<QString> value(const QString& name) const override;
    QString setValue(const QString& name, const QString& value) override;

private:
    brasswick::win32::RegistryStore m_store;
};

class MutexInstanceLock final : public InstanceLock {
public:
    bool acquire(const QString& name) override;

private:
    brasswick::win32::InstanceMutex m_mutex;
};

class WindowsProcessControl final : public ProcessControl {
public:
    // folder: the panel's own; only a server started from there is ever stopped.
    explicit WindowsProcessControl(QString folder);
    void start(const QString& program, const QString& workingFolder, bool hidden) override;
    bool KillProcessByExeName(const QString& name) override;
    bool EnableDebugPrivilege() override;

private:
    QString m_folder;
};

class WindowsDesktop final : public Desktop {
public:
    void copyText(const QString& text) override;
    void openUrl(const QByteArray& encodedUrl) override;
    QString GetShellFolder(const QString& name) override;
    bool CreateShortcut(const QString& target, const QString& linkFile,
                        const QString& description) override;
    QString shortcutExtension() const override { return QStringLiteral(".lnk"); }
    void hideTaskbarButton(QWidget& window) override;

private:
    LinuxDesktop m_qt;  // clipboard, browser and window flags are Qt's on both systems
};

// Everything the program needs, made after the QApplication and destroyed after the window.
class WindowsOsServices {
public:
    WindowsOsServices();
    OsServices services();

private:
    RegistrySettingsStore m_settings;
    MutexInstanceLock m_lock;
    WindowsProcessControl m_processes;
    MessageBoxDialogs m_dialogs;
    WindowsDesktop m_desktop;
    SystemTray m_tray;
    LinuxNetProbe m_net;
    LocalSystemClock m_clock;
};
