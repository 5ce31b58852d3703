// GBK through the system's code page 936.
#include "core/gbk.h"

#include <windows.h>

namespace {

std::wstring wide(std::string_view text, UINT codePage)
{
    if (text.empty())
        return {};
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text, UINT codePage)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

}  // namespace

namespace Gbk {

std::string fromUtf8(std::string_view utf8)
{
    return narrow(wide(utf8, CP_UTF8), 936);
}

std::string toUtf8(std::string_view gbk)
{
    return narrow(wide(gbk, 936), CP_UTF8);
}

}  // namespace Gbk
