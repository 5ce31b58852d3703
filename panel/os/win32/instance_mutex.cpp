// One running copy per session: a named mutex that the first copy holds until it ends.
#include "win32_services.h"

#include <windows.h>

namespace brasswick::win32 {

InstanceMutex::~InstanceMutex()
{
    release();
}

InstanceMutex::Outcome InstanceMutex::acquire(const std::wstring& name)
{
    release();
    // A name without a namespace prefix lives in the session's own namespace, so copies run
    // by other users in other sessions don't count.
    HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!handle)
        return Outcome::Unavailable;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return Outcome::HeldElsewhere;
    }
    m_handle = handle;
    return Outcome::Acquired;
}

void InstanceMutex::release()
{
    if (!m_handle)
        return;
    ReleaseMutex(m_handle);
    CloseHandle(m_handle);
    m_handle = nullptr;
}

}  // namespace brasswick::win32
