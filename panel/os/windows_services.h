// The Windows implementations of the panel's OS services: thin adapters over the Win32 part
// in win32/ (which has its own tests), taking and giving UTF-8. The address look-ups answer
// through the window's message loop.
#pragma once

#include "core/answer_queue.h"
#include "core/os_services.h"
#include "net_probe_windows.h"
#include "win32_services.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace brasswick::win32 {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);
// The system's text for an error code, looked up in module too when given; empty when
// neither knows it.
std::string systemMessage(unsigned long code, void* module = nullptr);

}  // namespace brasswick::win32

// The two values under HKEY_LOCAL_MACHINE\SOFTWARE\Brasswick.
class RegistrySettingsStore final : public SettingsStore {
public:
    RegistrySettingsStore();
    std::string createKey() override;
    std::optional<std::string> value(const std::string& name) const override;
    std::string setValue(const std::string& name, const std::string& value) override;

private:
    brasswick::win32::RegistryStore m_store;
};

class MutexInstanceLock final : public InstanceLock {
public:
    bool acquire(const std::string& name) override;

private:
    brasswick::win32::InstanceMutex m_mutex;
};

class WindowsProcessControl final : public ProcessControl {
public:
    // folder: the panel's own; only a server started from there is ever stopped. A server's
    // end is handed to the window's thread through answers, which must outlive this.
    WindowsProcessControl(std::string folder, AnswerQueue& answers);
    // An end still on its way is dropped.
    ~WindowsProcessControl() override;
    WindowsProcessControl(const WindowsProcessControl&) = delete;
    WindowsProcessControl& operator=(const WindowsProcessControl&) = delete;
    std::string start(const std::string& program, const std::string& workingFolder, bool hidden,
                      std::function<void(ServerEnd)> ended) override;
    bool KillProcessByExeName(const std::string& name) override;
    bool EnableDebugPrivilege() override;

    struct Mailbox;

private:
    std::string m_folder;
    std::shared_ptr<Mailbox> m_mailbox;
};

class WindowsDesktop final : public Desktop {
public:
    void copyText(const std::string& text) override;
    void openUrl(const std::string& encodedUrl) override;
    std::string GetShellFolder(const std::string& name) override;
    bool CreateShortcut(const std::string& target, const std::string& linkFile,
                        const std::string& description) override;
    std::string shortcutExtension() const override { return ".lnk"; }
};

class WindowsClock final : public SystemClock {
public:
    LocalTime now() const override;
    std::string shortDateFormat() const override { return "yyyy-MM-dd"; }
    std::string longTimeFormat() const override { return "HH:mm:ss"; }
};

// The panel's own folder and file, the server beside it.
ProgramLocation windowsProgramLocation();

// Everything the Windows program needs, made before the window and destroyed after it. The
// network's answers wait in answers() until the window's loop runs them.
class WindowsOsServices {
public:
    WindowsOsServices();
    OsServices services();
    AnswerQueue& answers() { return m_answers; }
    // Where a posted answer nudges the loop: the window, once it exists (any thread).
    void wakeWith(std::function<void()> wake);

private:
    std::mutex m_wakeMutex;
    std::function<void()> m_wake;
    AnswerQueue m_answers;
    ProgramLocation m_location;
    RegistrySettingsStore m_settings;
    MutexInstanceLock m_lock;
    WindowsProcessControl m_processes;
    WindowsDesktop m_desktop;
    WindowsNetProbe m_net;
    WindowsClock m_clock;
};
