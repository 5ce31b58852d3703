// A stand-in for the server and for a second copy of the panel in the Windows services tests.
//   stand_in             writes started.txt into its working folder (process id, show state,
//                        working folder, own file) and then waits, at most a minute, to be ended
//   stand_in mutex NAME  exit code 0 when it got the one-copy mutex NAME, 1 when another
//                        process holds it, 2 when none could be made
#include "win32_services.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"mutex") {
        brasswick::win32::InstanceMutex mutex;
        switch (mutex.acquire(argv[2])) {
        case brasswick::win32::InstanceMutex::Outcome::Acquired:
            return 0;
        case brasswick::win32::InstanceMutex::Outcome::HeldElsewhere:
            return 1;
        case brasswick::win32::InstanceMutex::Outcome::Unavailable:
            return 2;
        }
        return 3;
    }
    if (argc != 1) return 4;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring report =
        std::to_wstring(GetCurrentProcessId()) + L"\n" +
        std::to_wstring((startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1) +
        L"\n" + folder + L"\n" + self + L"\n";
    // Written under another name and renamed, so the test never reads half a report.
    FILE* file = _wfopen(L"started.tmp", L"wb");
    if (!file) return 5;
    fwrite(report.data(), sizeof(wchar_t), report.size(), file);
    fclose(file);
    MoveFileExW(L"started.tmp", L"started.txt", MOVEFILE_REPLACE_EXISTING);
    Sleep(60000);
    return 6;
}
