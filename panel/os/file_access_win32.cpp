#include "core/file_access.h"
#include "core/paths.h"

#include <windows.h>

namespace FileAccess {

bool heldByAnotherProgram(const std::string& path)
{
    // Asked for every right and no sharing, the file answers with a sharing violation exactly
    // when someone else has it open.
    HANDLE file = CreateFileW(Paths::fromUtf8(Paths::native(path)).wstring().c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace FileAccess
