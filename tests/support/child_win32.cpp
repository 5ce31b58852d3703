/*
 * Starts a child process with its output on anonymous pipes, then polls those pipes and the
 * process handle. `start_child` hands three raw handles to the caller, who reads with
 * `read_child_output`, asks for the end with `child_exit_code` and gives each handle back through
 * `close_child_handle`. For Ctrl+C, `share_console_with_children` has to run before the children
 * start, since they take over the console this process has at that moment.
 */
#include "support/child_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace zembrola::test_support {

namespace {

// Quoting that the C library of the child splits back into the same arguments.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: each is doubled and one more escapes the
        // quote. One backslash and a quote become three backslashes and a quote; before other
        // characters the count stays as it was.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled too; otherwise a folder ending in a
    // backslash would escape it.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// TRUE marks Ctrl+C as handled, which keeps the default handler from ending this process; other
// events go on to the next handler.
BOOL WINAPI let_pass(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

} // namespace

ChildHandles start_child(const std::vector<std::string>& argv,
                         const std::filesystem::path& working_dir, ChildErrors errors) {
    if (argv.empty()) throw std::invalid_argument("no program");
    // Both ends of a pipe are created inheritable. The reading end then has its flag removed, so
    // that the child gets only the writing end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_out = INVALID_HANDLE_VALUE;
    if (errors == ChildErrors::nowhere)
        null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 0, nullptr);
    // Both stay null unless the errors are piped, and the clean-up below goes by that.
    HANDLE errors_read = nullptr;
    HANDLE errors_write = nullptr;
    if (errors == ChildErrors::piped) {
        if (!::CreatePipe(&errors_read, &errors_write, &inherit, 0)) {
            ::CloseHandle(read_end);
            ::CloseHandle(write_end);
            throw std::runtime_error("CreatePipe failed");
        }
        ::SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
    }

    std::wstring command_line;
    const std::wstring program = std::filesystem::path(argv[0]).make_preferred().wstring();
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) command_line += L' ';
        // Only the program is a path; an argument such as a URL keeps its slashes.
        command_line += quoted(i == 0 ? program : std::filesystem::path(argv[i]).wstring());
    }
    const std::wstring dir = working_dir.empty()
                                 ? std::wstring()
                                 : std::filesystem::path(working_dir).make_preferred().wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With this flag all three handles are taken from here, so input and unpiped errors have to be
    // filled in as well.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = errors == ChildErrors::nowhere ? null_out
                        : errors == ChildErrors::piped ? errors_write
                                                       : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable `data()`. The TRUE lets
    // the child inherit the handles marked for it.
    const BOOL started =
        ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         dir.empty() ? nullptr : dir.c_str(), &startup, &info);
    ::CloseHandle(write_end);
    if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
    // The child holds its own copies by now. A writing end left open here would keep the pipe from
    // ever reporting its end.
    if (errors_write != nullptr) ::CloseHandle(errors_write);
    if (!started) {
        ::CloseHandle(read_end);
        if (errors_read != nullptr) ::CloseHandle(errors_read);
        throw std::runtime_error("CreateProcess failed for " + argv[0]);
    }
    ::CloseHandle(info.hThread);
    return ChildHandles{info.hProcess, read_end, errors_read};
}

// Works in two steps: wait for the first byte, then take what is there without waiting again. True
// can therefore mean that nothing came in time.
bool read_child_output(void* pipe, std::string& output, int timeout_ms) {
    // An anonymous pipe cannot be waited on: look at it every few milliseconds.
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
    for (;;) {
        DWORD available = 0;
        // Fails once no writer is left and the pipe is empty.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available > 0) break;
        // Checked after the look at the pipe, so a timeout of 0 still looks once.
        if (::GetTickCount64() >= end) return true;
        ::Sleep(5);
    }
    char buffer[4096];
    DWORD available = 0;
    // Reading no more than what was just seen keeps ReadFile from blocking. With 10000 bytes
    // waiting the reads are 4096, 4096 and 1808.
    while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
            n == 0)
            return false;
        output.append(buffer, n);
    }
    return true;
}

long child_exit_code(void* process, int timeout_ms) {
    // A negative timeout counts as 0, a plain check; without that, -1 would turn into INFINITE.
    if (::WaitForSingleObject(process, static_cast<DWORD>(std::max(timeout_ms, 0))) !=
        WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return -1;
    return static_cast<long>(code);
}

void close_child_handle(void* handle) {
    if (handle != nullptr) ::CloseHandle(handle);
}

void share_console_with_children() {
    // Once per process: a second call would detach the console that running children share.
    static std::once_flag once;
    std::call_once(once, [] {
        // Under a test runner this process may have no console, or one it cannot signal.
        ::FreeConsole();
        ::AllocConsole();
        ::SetConsoleCtrlHandler(let_pass, TRUE);
    });
}

// Group 0 means every process on this console, this one included, which is why `let_pass` has to
// be installed first.
void send_ctrl_c_to_children() { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

} // namespace zembrola::test_support
