/*
 * Gives the panel its Windows services by turning UTF-8 text into UTF-16, calling the Win32 layer
 * or Windows itself, and turning the results back. WindowsOsServices owns the service objects and
 * hands them out together through services(). A server's end is noticed on a watching thread and
 * travels through the Mailbox to the AnswerQueue, which is built with a function that calls
 * whatever wakeWith last stored. createKey, setValue and start report failure as text, so an empty
 * string means success.
 */
#include "windows_services.h"

#include "core/gbk.h"
#include "core/panel_limits.h"
#include "core/paths.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

namespace brasswick::win32 {

std::wstring wide(const std::string& text)
{
    // The conversion calls treat a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted: the two UTF-8 bytes of "é" give n = 1. Invalid bytes become replacement characters,
    // because no flag asks for failure.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

std::string systemMessage(unsigned long code, void* module)
{
    wchar_t* text = nullptr;
    // Windows allocates the buffer, so the calls below take the address of the pointer and
    // LocalFree releases it. Inserts are ignored because no arguments are passed for placeholders
    // such as %1.
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Codes the system table doesn't know may be defined in the message table of the given module.
    if (n == 0 && module)
        n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, module, code, 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    return utf8(message);
}

}  // namespace brasswick::win32

using brasswick::win32::utf8;
using brasswick::win32::wide;

namespace {

std::wstring native(const std::string& path)
{
    return wide(Paths::native(path));
}

}  // namespace

// createKey has to succeed before setValue can, since setValue only opens the key.
RegistrySettingsStore::RegistrySettingsStore()
    : m_store(brasswick::win32::RegistryRoot::LocalMachine, L"SOFTWARE", L"Brasswick")
{}

std::string RegistrySettingsStore::createKey()
{
    if (m_store.createKey())
        return {};
    return "Failed to create key " + utf8(m_store.name());
}

std::optional<std::string> RegistrySettingsStore::value(const std::string& name) const
{
    const std::optional<std::wstring> text = m_store.value(wide(name));
    // A missing value stays distinct from a stored empty string.
    if (!text)
        return std::nullopt;
    return utf8(*text);
}

std::string RegistrySettingsStore::setValue(const std::string& name, const std::string& value)
{
    if (m_store.setValue(wide(name), wide(value)))
        return {};
    return "Failed to set data for '" + name + "'";
}

bool MutexInstanceLock::acquire(const std::string& name)
{
    // Unavailable counts as success: only proof of another running copy refuses the start.
    return m_mutex.acquire(wide(name)) != brasswick::win32::InstanceMutex::Outcome::HeldElsewhere;
}

// What a watching thread reaches of the control: nothing once the control is gone.
struct WindowsProcessControl::Mailbox {
    std::mutex mutex;
    AnswerQueue* answers = nullptr;

    void post(std::function<void()> answer)
    {
        // Held during the post as well as the check, so the control's destructor can't finish
        // while a thread is using the queue.
        const std::lock_guard<std::mutex> lock(mutex);
        if (answers)
            answers->post(std::move(answer));
    }
};

WindowsProcessControl::WindowsProcessControl(std::string folder, AnswerQueue& answers)
    : m_folder(std::move(folder)), m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->answers = &answers;
}

WindowsProcessControl::~WindowsProcessControl()
{
    // Waits for a post in progress; ends reported later are dropped. The Mailbox itself lives on
    // as long as a watching thread shares it.
    const std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->answers = nullptr;
}

std::string WindowsProcessControl::start(const std::string& program,
                                         const std::string& workingFolder, bool hidden,
                                         std::function<void(ServerEnd)> ended)
{
    // Runs on the watching thread, so it captures the shared Mailbox and never this. The unsigned
    // exit code is cast to int: 0xC0000005 arrives as -1073741819.
    auto whenEnded = [mailbox = m_mailbox,
                      ended = std::move(ended)](brasswick::win32::ProgramEnd end) {
        if (!ended)
            return;
        // Its output to a pipe is GBK, as the server writes for programs.
        ServerEnd told{static_cast<int>(end.exitCode), Gbk::toUtf8(end.lastLine), end.ranForMs};
        mailbox->post([ended, told] { ended(told); });
    };
    if (brasswick::win32::startWatchedProgram(native(program), native(workingFolder), hidden,
                                              PanelLimits::ServerOutputTail, whenEnded))
        return {};
    // Read before systemMessage, whose own calls can overwrite it. Without a system text, code 5
    // would give "System Error. Code: 5."
    const DWORD code = GetLastError();
    const std::string reason = brasswick::win32::systemMessage(code);
    return reason.empty() ? "System Error. Code: " + std::to_string(code) + "." : reason;
}

bool WindowsProcessControl::KillProcessByExeName(const std::string& name)
{
    // The name is joined to m_folder first because endProgram matches whole paths.
    return brasswick::win32::endProgram(native(Paths::join(m_folder, name)));
}

bool WindowsProcessControl::EnableDebugPrivilege()
{
    return brasswick::win32::enableDebugPrivilege();
}

void WindowsDesktop::copyText(const std::string& text)
{
    const std::wstring content = wide(text);
    if (!OpenClipboard(nullptr))
        return;
    EmptyClipboard();
    // CF_UNICODETEXT needs its terminator, hence the extra character: "ab" takes 6 bytes.
    const std::size_t bytes = (content.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* at = GlobalLock(memory)) {
            std::memcpy(at, content.c_str(), bytes);
            GlobalUnlock(memory);
            // The clipboard owns the memory once it is set.
            if (!SetClipboardData(CF_UNICODETEXT, memory))
                GlobalFree(memory);
        } else {
            // Never handed to the clipboard, so still ours to free.
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

void WindowsDesktop::openUrl(const std::string& encodedUrl)
{
    ShellExecuteW(nullptr, L"open", wide(encodedUrl).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string WindowsDesktop::GetShellFolder(const std::string& name)
{
    return utf8(brasswick::win32::shellFolder(wide(name)));
}

bool WindowsDesktop::CreateShortcut(const std::string& target, const std::string& linkFile,
                                    const std::string& description)
{
    // Only a link that cannot be made at all is a failure; a file that cannot be saved
    // goes unreported, as on Linux.
    return brasswick::win32::createShortcut(native(target), native(linkFile), wide(description))
           != brasswick::win32::ShortcutOutcome::NotMade;
}

LocalTime WindowsClock::now() const
{
    SYSTEMTIME t = {};
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

ProgramLocation windowsProgramLocation()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        // A truncated path returns the full buffer size, so only a smaller result fits; otherwise
        // the buffer doubles, 260 to 520 and so on. A failure returns 0 and ends the loop with an
        // empty path.
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::string panelFile = utf8(self);
    const std::string folder = Paths::toUtf8(Paths::fromUtf8(panelFile).parent_path());
    return ProgramLocation{folder, panelFile, "Zembrola.exe", folder, {}};
}

// The initialiser of m_processes reads m_location.folder, so m_location must be declared before it
// in the class.
WindowsOsServices::WindowsOsServices()
    : m_answers([this] {
          // m_wake is looked up at each call and may still be empty. It runs under the lock, so it
          // must not call wakeWith, which takes the same mutex.
          const std::lock_guard<std::mutex> lock(m_wakeMutex);
          if (m_wake)
              m_wake();
      }),
      m_location(windowsProgramLocation()), m_processes(m_location.folder, m_answers),
      m_net(m_answers)
{}

OsServices WindowsOsServices::services()
{
    return OsServices{m_settings, m_lock, m_processes, m_desktop, m_net, m_clock, m_location};
}

void WindowsOsServices::wakeWith(std::function<void()> wake)
{
    // Once this returns, the previous function is no longer running and won't be called again.
    const std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wake = std::move(wake);
}
