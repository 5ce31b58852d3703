// The panel's Windows services against Win32 alone, without Qt, so that they are built and
// tested by the Windows cross build; windows_services.{h,cpp} one folder up adapts them to the
// panel's interfaces. Text is UTF-16 throughout (wchar_t is 16 bits on Windows). No Windows
// header is included here, so the Qt side stays free of its macros.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brasswick::win32 {

enum class RegistryRoot { LocalMachine, CurrentUser };

// String values under one key: parent\name below a root. createKey makes name below an
// existing parent; every later access only opens the key, so writes fail when start-up could
// not create it.
class RegistryStore {
public:
    RegistryStore(RegistryRoot root, std::wstring parent, std::wstring name);
    const std::wstring& name() const { return m_name; }
    bool createKey();
    // The value when it exists and is a string.
    std::optional<std::wstring> value(const std::wstring& valueName) const;
    bool setValue(const std::wstring& valueName, const std::wstring& text);
    // Deletes the key with everything below it (for tests that leave nothing behind).
    bool removeKey();

private:
    RegistryRoot m_root;
    std::wstring m_parent;
    std::wstring m_name;
};

// One running copy per session through a named mutex, held until this object goes.
class InstanceMutex {
public:
    enum class Outcome {
        Acquired,       // this copy holds the mutex
        HeldElsewhere,  // another copy holds it
        Unavailable,    // no mutex could be made; proves nothing either way
    };
    InstanceMutex() = default;
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;
    ~InstanceMutex();
    Outcome acquire(const std::wstring& name);
    void release();

private:
    void* m_handle = nullptr;
};

// Starts program without arguments in workingFolder, in a console window of its own that is
// shown or hidden. No handle is kept; the result says whether a process was made.
bool startProgram(const std::wstring& program, const std::wstring& workingFolder, bool hidden);

// How a watched program ended: its exit code, the last line of its output as it wrote it
// (empty when its output went to a console of its own) and how long it ran.
struct ProgramEnd {
    unsigned long exitCode = 0;
    std::string lastLine;
    long long ranForMs = 0;
};
// As startProgram, and a thread of its own then waits for the program's end and calls ended
// with it, on that thread. Hidden, the program's output and errors go through a pipe whose
// last outputTail bytes are kept, to find its last line.
bool startWatchedProgram(const std::wstring& program, const std::wstring& workingFolder,
                         bool hidden, std::size_t outputTail,
                         std::function<void(ProgramEnd)> ended);

// Ends (exit code 0) every process whose executable is the file program, compared as full
// paths ignoring case, so a program of the same name in another folder runs on. The result is
// that of the last attempt, false when nothing matched. The calling process is never ended.
bool endProgram(const std::wstring& program);

// Turns a privilege of this process's own token on or off. False when the name is unknown or
// the token does not hold that privilege.
bool setOwnPrivilege(const std::wstring& privilege, bool enable);
bool enableDebugPrivilege();
// Whether the privilege is currently on in this process's token.
bool ownPrivilegeEnabled(const std::wstring& privilege);

// The folder stored as valueName in the current user's Shell Folders key, with a backslash
// appended; empty when unknown. "Desktop" falls back to the shell's own answer when the key
// lacks it.
std::wstring shellFolder(const std::wstring& valueName);
// The same look-up in any key (Shell Folders in use, a scratch key in tests).
std::wstring folderFromKey(RegistryRoot root, const std::wstring& key,
                           const std::wstring& valueName);

enum class ShortcutOutcome {
    NotMade,  // no shell link object could be made
    Saved,
    NotSaved,  // made, but the file could not be written
};
// A shell link to target with that description, saved as linkFile (an existing one replaced).
ShortcutOutcome createShortcut(const std::wstring& target, const std::wstring& linkFile,
                               const std::wstring& description);

struct ShortcutContents {
    std::wstring target;
    std::wstring description;
};
std::optional<ShortcutContents> readShortcut(const std::wstring& linkFile);

}  // namespace brasswick::win32
