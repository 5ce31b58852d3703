// Starting and ending the server, and the privilege that lets the panel end it.
#include "win32_services.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <thread>
#include <vector>

namespace brasswick::win32 {

namespace {

// The full, long form of a path, so that two spellings of one file compare equal.
std::wstring normalPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.assign(length, L'\0');
    }
    // Short (8.3) names become long ones where the file exists.
    std::wstring longer(full.size() + MAX_PATH, L'\0');
    const DWORD length =
        GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (length > 0 && length < longer.size()) {
        longer.resize(length);
        return longer;
    }
    return full;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

std::wstring fileNamePart(const std::wstring& path)
{
    const auto cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring imagePath(HANDLE process)
{
    std::vector<wchar_t> buffer(32768, L'\0');
    auto size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return std::wstring();
    return std::wstring(buffer.data(), size);
}

}  // namespace

bool startProgram(const std::wstring& program, const std::wstring& workingFolder, bool hidden)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(hidden ? SW_HIDE : SW_SHOW);
    // The path in quotes as the whole command line: no blank or character of the folder name
    // can add an argument, and without an application name nothing else is searched for.
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION created = {};
    // A console of its own, so that the server's window appears (or stays hidden) apart
    // from the panel.
    if (!CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
            nullptr, workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &created))
        return false;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return true;
}

namespace {

// The last non-empty line of what a program wrote, without its line break.
std::string lastLineOf(const std::string& output)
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

bool startWatchedProgram(const std::wstring& program, const std::wstring& workingFolder,
                         bool hidden, std::size_t outputTail, std::function<void(ProgramEnd)> ended)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(hidden ? SW_HIDE : SW_SHOW);
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // A shown console is for a person to read; a hidden one nobody reads, so its lines come
    // to the panel instead, which keeps the last one as the server's own reason.
    if (hidden) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
            SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
            startup.dwFlags |= STARTF_USESTDHANDLES;
            startup.hStdInput = nullptr;
            startup.hStdOutput = writeEnd;
            startup.hStdError = writeEnd;
        }
    }
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION created = {};
    const auto began = std::chrono::steady_clock::now();
    const BOOL made =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, writeEnd != nullptr,
                       CREATE_NEW_CONSOLE, nullptr,
                       workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &created);
    const DWORD failure = made ? ERROR_SUCCESS : GetLastError();
    // Only the server holds the write end now, so the pipe ends when the server does.
    if (writeEnd)
        CloseHandle(writeEnd);
    if (!made) {
        if (readEnd)
            CloseHandle(readEnd);
        SetLastError(failure);
        return false;
    }
    CloseHandle(created.hThread);
    std::thread([process = created.hProcess, readEnd, outputTail, began, ended = std::move(ended)] {
        std::string tail;
        if (readEnd) {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                tail.append(buffer, got);
                if (tail.size() > outputTail)
                    tail.erase(0, tail.size() - outputTail);
            }
            CloseHandle(readEnd);
        }
        WaitForSingleObject(process, INFINITE);
        ProgramEnd end;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        end.exitCode = code;
        end.lastLine = lastLineOf(tail);
        end.ranForMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
        if (ended)
            ended(std::move(end));
    }).detach();
    return true;
}

bool endProgram(const std::wstring& program)
{
    const std::wstring wanted = normalPath(program);
    const std::wstring wantedName = fileNamePart(wanted);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD self = GetCurrentProcessId();
    bool result = false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // The name in the snapshot sorts out most processes without opening them.
        if (entry.th32ProcessID == self
            || !sameIgnoringCase(fileNamePart(entry.szExeFile), wantedName))
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     entry.th32ProcessID);
        if (!process)
            continue;
        const std::wstring image = imagePath(process);
        if (!image.empty() && sameIgnoringCase(normalPath(image), wanted))
            result = TerminateProcess(process, 0) != FALSE;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return result;
}

bool setOwnPrivilege(const std::wstring& privilege, bool enable)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    bool result = false;
    TOKEN_PRIVILEGES change = {};
    if (LookupPrivilegeValueW(nullptr, privilege.c_str(), &change.Privileges[0].Luid)) {
        change.PrivilegeCount = 1;
        change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        // AdjustTokenPrivileges succeeds even when the token lacks the privilege; only the
        // last error (ERROR_NOT_ALL_ASSIGNED) tells.
        SetLastError(ERROR_SUCCESS);
        AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr);
        result = GetLastError() == ERROR_SUCCESS;
    }
    CloseHandle(token);
    return result;
}

bool enableDebugPrivilege()
{
    return setOwnPrivilege(L"SeDebugPrivilege", true);
}

bool ownPrivilegeEnabled(const std::wstring& privilege)
{
    LUID id = {};
    if (!LookupPrivilegeValueW(nullptr, privilege.c_str(), &id))
        return false;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD bytes = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &bytes);
    std::vector<unsigned char> buffer(bytes);
    bool enabled = false;
    if (bytes > 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), bytes, &bytes)) {
        const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        const LUID_AND_ATTRIBUTES* item = list->Privileges;
        for (DWORD i = 0; i < list->PrivilegeCount; ++i, ++item)
            if (item->Luid.LowPart == id.LowPart && item->Luid.HighPart == id.HighPart)
                enabled = (item->Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    CloseHandle(token);
    return enabled;
}

}  // namespace brasswick::win32
