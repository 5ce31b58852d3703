// The desktop shortcut: a shell link made and read through the shell's COM objects.
#include "win32_services.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

namespace brasswick::win32 {

namespace {

// COM for the calling thread for one call. A thread that already has it (Qt's GUI thread
// does, as an apartment) is used as it is.
class ComScope {
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }

private:
    HRESULT m_result;
};

template <typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (m_ptr)
            m_ptr->Release();
    }
    T* operator->() const { return m_ptr; }
    T* get() const { return m_ptr; }
    void** out() { return reinterpret_cast<void**>(&m_ptr); }

private:
    T* m_ptr = nullptr;
};

}  // namespace

ShortcutOutcome createShortcut(const std::wstring& target, const std::wstring& linkFile,
                               const std::wstring& description)
{
    const ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.out())))
        return ShortcutOutcome::NotMade;
    link->SetPath(target.c_str());
    link->SetDescription(description.c_str());
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.out())))
        return ShortcutOutcome::NotMade;
    return SUCCEEDED(file->Save(linkFile.c_str(), TRUE)) ? ShortcutOutcome::Saved
                                                         : ShortcutOutcome::NotSaved;
}

std::optional<ShortcutContents> readShortcut(const std::wstring& linkFile)
{
    const ComScope com;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.out())))
        return std::nullopt;
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.out()))
        || FAILED(file->Load(linkFile.c_str(), STGM_READ)))
        return std::nullopt;
    // INFOTIPSIZE is the longest description the shell keeps.
    wchar_t path[MAX_PATH] = {};
    wchar_t description[INFOTIPSIZE] = {};
    if (FAILED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))
        || FAILED(link->GetDescription(description, INFOTIPSIZE)))
        return std::nullopt;
    return ShortcutContents{path, description};
}

}  // namespace brasswick::win32
