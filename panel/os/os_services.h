// The panel's whole view of the operating system. TForm1 receives an OsServices bundle in its
// constructor and reaches the system only through it: the Linux implementations live beside
// this header, the fakes under tests/panel. Only this folder includes OS headers.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// The panel's two remembered values (and the look-up addresses). The key is created once at
// start-up; later writes only open it, so a write fails when start-up could not create it.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Empty on success, else the platform's error text ("Failed to create key %s").
    virtual QString createKey() = 0;
    virtual std::optional<QString> value(const QString& name) const = 0;
    // Empty on success, else the platform's error text ("Failed to set data for '%s'").
    virtual QString setValue(const QString& name, const QString& value) = 0;
};

// One running copy per user session. acquire() answers false only when another copy holds
// the lock; any other failure lets this copy run, as a lock that cannot be made proves nothing.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    virtual bool acquire(const QString& name) = 0;
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Starts program without arguments in workingFolder; the panel keeps no handle and
    // ignores the outcome. Shown means in a terminal window where one is available.
    virtual void start(const QString& program, const QString& workingFolder, bool hidden) = 0;
    // Asks every process whose executable is the file `name` in the panel's own folder to
    // end; a program of that name elsewhere is left alone. The result is that of the last
    // attempt, false when nothing matched.
    virtual bool KillProcessByExeName(const QString& name) = 0;
    virtual bool EnableDebugPrivilege() = 0;
};

class Dialogs {
public:
    enum class Icon { None, Information, Exclamation, Stop };
    virtual ~Dialogs() = default;
    // A modal box with an OK button; returns when the operator has closed it.
    virtual void message(const QString& text, const QString& caption, Icon icon) = 0;
};

// Desktop integration: clipboard, browser, shortcut and taskbar.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual void copyText(const QString& text) = 0;
    virtual void openUrl(const QByteArray& encodedUrl) = 0;
    // The folder stored under that name with a separator appended; empty when unknown.
    virtual QString GetShellFolder(const QString& name) = 0;
    virtual bool CreateShortcut(const QString& target, const QString& linkFile,
                                const QString& description) = 0;
    // ".lnk" on Windows, ".desktop" here.
    virtual QString shortcutExtension() const = 0;
    virtual void hideTaskbarButton(QWidget& window) = 0;
};

// The notification-area icon. Every call is harmless where the desktop has no such area.
class Tray {
public:
    virtual ~Tray() = default;
    virtual bool isAvailable() const = 0;
    // onClick runs on a left click; menu (owned by the caller) opens on a right click.
    virtual void show(const QString& toolTip, const QIcon& icon, QMenu* menu,
                      std::function<void()> onClick) = 0;
    virtual void showBalloon(const QString& title, const QString& text, int timeoutMs) = 0;
    virtual void remove() = 0;
};

struct HttpResult {
    bool ok = false;
    QByteArray body;
    QString error;  // the platform's message when !ok
};

struct LocalAddresses {
    QString error;             // set when the host name could not be resolved
    QStringList resolved;      // IPv4 addresses of the host name, in the resolver's order
    QStringList upInterfaces;  // IPv4 addresses of the interfaces that are up
};

class NetProbe {
public:
    virtual ~NetProbe() = default;
    // False only when the system knows that it is offline.
    virtual bool connectedState() = 0;
    // Whether connectivityCheckAddress can be reached now.
    virtual bool checkConnection(const QString& address) = 0;
    // One GET; blocks the caller (not the event queue) for at most the probe's time limit.
    virtual HttpResult get(const QString& address) = 0;
    virtual LocalAddresses localAddresses() = 0;
};

class SystemClock {
public:
    virtual ~SystemClock() = default;
    virtual QDateTime now() const = 0;
    virtual QString shortDateFormat() const = 0;
    virtual QString longTimeFormat() const = 0;
};

// Where the panel lives: its own folder and file, and the server's file name beside it.
struct ProgramLocation {
    QString folder;      // without a trailing separator
    QString panelFile;   // full path of the running panel
    QString serverName;  // "Zembrola", "Zembrola.exe" on Windows
};

struct OsServices {
    SettingsStore& settings;
    InstanceLock& instanceLock;
    ProcessControl& processes;
    Dialogs& dialogs;
    Desktop& desktop;
    Tray& tray;
    NetProbe& net;
    SystemClock& clock;
    ProgramLocation location;
};
