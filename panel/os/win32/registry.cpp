// The panel's settings key and the look-up of shell folders in the registry.
#include "win32_services.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <utility>
#include <vector>

namespace brasswick::win32 {

namespace {

HKEY rootKey(RegistryRoot root)
{
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// A REG_SZ value of an open key; nullopt when missing or of another type.
std::optional<std::wstring> readString(HKEY key, const std::wstring& valueName)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS
        || type != REG_SZ)
        return std::nullopt;
    // The value may change between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (status == ERROR_MORE_DATA) {
            bytes = size;
            continue;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ)
            return std::nullopt;
        // A stored string need not end with a terminator: take what is there up to the first.
        std::wstring text(buffer.data(), size / sizeof(wchar_t));
        if (const auto end = text.find(L'\0'); end != std::wstring::npos)
            text.resize(end);
        return text;
    }
    return std::nullopt;
}

class OpenKey {
public:
    OpenKey(HKEY root, const std::wstring& path, REGSAM access)
    {
        if (RegOpenKeyExW(root, path.c_str(), 0, access, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

RegistryStore::RegistryStore(RegistryRoot root, std::wstring parent, std::wstring name)
    : m_root(root), m_parent(std::move(parent)), m_name(std::move(name))
{}

bool RegistryStore::createKey()
{
    const OpenKey parent(rootKey(m_root), m_parent, KEY_CREATE_SUB_KEY);
    if (!parent)
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent.get(), m_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::wstring> RegistryStore::value(const std::wstring& valueName) const
{
    const OpenKey key(rootKey(m_root), m_parent + L"\\" + m_name, KEY_QUERY_VALUE);
    if (!key)
        return std::nullopt;
    return readString(key.get(), valueName);
}

bool RegistryStore::setValue(const std::wstring& valueName, const std::wstring& text)
{
    const OpenKey key(rootKey(m_root), m_parent + L"\\" + m_name, KEY_SET_VALUE);
    if (!key)
        return false;
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes)
           == ERROR_SUCCESS;
}

bool RegistryStore::removeKey()
{
    return RegDeleteTreeW(rootKey(m_root), (m_parent + L"\\" + m_name).c_str()) == ERROR_SUCCESS;
}

std::wstring folderFromKey(RegistryRoot root, const std::wstring& key,
                           const std::wstring& valueName)
{
    const OpenKey open(rootKey(root), key, KEY_QUERY_VALUE);
    if (!open)
        return std::wstring();
    const std::optional<std::wstring> folder = readString(open.get(), valueName);
    if (!folder || folder->empty())
        return std::wstring();
    return *folder + L"\\";
}

std::wstring shellFolder(const std::wstring& valueName)
{
    std::wstring folder = folderFromKey(
        RegistryRoot::CurrentUser,
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", valueName);
    // The shell writes that key only when a program has asked it for the folder; a new
    // account may not have it yet.
    if (folder.empty() && valueName == L"Desktop") {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT,
                                       path))
            && path[0] != L'\0')
            folder = std::wstring(path) + L"\\";
    }
    return folder;
}

}  // namespace brasswick::win32
