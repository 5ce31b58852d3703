// The panel's whole view of the operating system. The core (ControlPanel) receives an OsServices
// bundle in its constructor and reaches the system only through it. The core owns these
// interfaces; the Linux and Windows implementations live in panel/os/ (the only folder of the
// panel that includes OS headers), the fakes under tests/panel. Text is UTF-8 and nothing
// here names a toolkit, so any window can drive the core.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The panel's two remembered values (and the look-up addresses). The key is created once at
// start-up; later writes only open it, so a write fails when start-up could not create it.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // Empty on success, else the system's error text ("Failed to create key %s").
    virtual std::string createKey() = 0;
    virtual std::optional<std::string> value(const std::string& name) const = 0;
    // Empty on success, else the system's error text ("Failed to set data for '%s'").
    virtual std::string setValue(const std::string& name, const std::string& value) = 0;
};

// One running copy per user session. acquire() answers false only when another copy holds
// the lock; any other failure lets this copy run, as a lock that cannot be made proves nothing.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    virtual bool acquire(const std::string& name) = 0;
};

// How a started server ended by itself (or was ended by anyone but this panel's Stop).
struct ServerEnd {
    int exitCode = 0;
    // The last line it wrote, UTF-8; empty where its output is not seen (a shown console).
    std::string lastLine;
    long long ranForMs = 0;
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Starts program without arguments in workingFolder. Shown means in a terminal window
    // where one is available. The result is empty once the program is on its way, else the
    // message that says why it could not be run. ended is called once, later, on the panel's
    // own thread, when the process has ended, whoever ended it; never once this is gone, and
    // not at all where the process cannot be watched.
    virtual std::string start(const std::string& program, const std::string& workingFolder,
                              bool hidden, std::function<void(ServerEnd)> ended) = 0;
    // Asks every process whose executable is the file `name` in the panel's own folder to
    // end; a program of that name elsewhere is left alone. The result is that of the last
    // attempt, false when nothing matched.
    virtual bool KillProcessByExeName(const std::string& name) = 0;
    virtual bool EnableDebugPrivilege() = 0;
};

// Desktop integration: clipboard, browser and shortcut.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual void copyText(const std::string& text) = 0;
    // encodedUrl is ASCII, every other byte percent-encoded.
    virtual void openUrl(const std::string& encodedUrl) = 0;
    // The folder stored under that name with a separator appended; empty when unknown.
    virtual std::string GetShellFolder(const std::string& name) = 0;
    virtual bool CreateShortcut(const std::string& target, const std::string& linkFile,
                                const std::string& description) = 0;
    // ".lnk" on Windows, ".desktop" elsewhere.
    virtual std::string shortcutExtension() const = 0;
};

struct HttpResult {
    bool ok = false;
    std::string body;   // the bytes as sent
    std::string error;  // the system's message when !ok
};

struct LocalAddresses {
    std::string error;                      // set when the host name could not be resolved
    std::vector<std::string> resolved;      // IPv4 addresses of the host name, resolver's order
    std::vector<std::string> upInterfaces;  // IPv4 addresses of the interfaces that are up
};

// The two network questions that take time answer through a callback, so that the window's
// own loop (Qt's, or a Win32 message loop woken by PostMessage or a timer, see AnswerQueue)
// keeps turning meanwhile. Each callback runs exactly once, later, on the panel's own thread; never from
// inside the call that asked, and not at all once the probe is gone.
class NetProbe {
public:
    virtual ~NetProbe() = default;
    // False only when the system knows that it is offline.
    virtual bool connectedState() = 0;
    // Whether connectivityCheckAddress can be reached now, within the probe's time limit.
    virtual void checkConnection(const std::string& address, std::function<void(bool)> done) = 0;
    // One GET, within the probe's time limit ("Read timed out." past it).
    virtual void get(const std::string& address, std::function<void(HttpResult)> done) = 0;
    virtual LocalAddresses localAddresses() = 0;
};

struct LocalTime {
    int year = 2000;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class SystemClock {
public:
    virtual ~SystemClock() = default;
    virtual LocalTime now() const = 0;
    // The user's formats, in the letters d, M, y, H, h, m, s, AP and 'quoted text'.
    virtual std::string shortDateFormat() const = 0;
    virtual std::string longTimeFormat() const = 0;
};

// Where the panel lives: its own folder and file, the server's file name beside it, and the
// folder its files go to.
struct ProgramLocation {
    std::string folder;      // without a trailing separator
    std::string panelFile;   // full path of the running panel
    std::string serverName;  // "Zembrola", "Zembrola.exe" on Windows
    // Where zembrola.ini, its .bak and the daily logs are kept and the server runs: the
    // panel's own folder, or the user's data folder when the panel's cannot be written.
    std::string dataFolder;
    // A zembrola.ini to start a data folder other than the panel's with; empty for none.
    std::string sampleConfig;
};

struct OsServices {
    SettingsStore& settings;
    InstanceLock& instanceLock;
    ProcessControl& processes;
    Desktop& desktop;
    NetProbe& net;
    SystemClock& clock;
    ProgramLocation location;
};
