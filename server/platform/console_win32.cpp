#include "platform/console.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace zembrola {

namespace platform {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool write_stdout(std::string_view bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    return std::fflush(stdout) == 0 && written;
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    if (gbk.empty()) return std::string();
    // Code page 936 is GBK; the system puts U+FFFD for what it cannot read, and the
    // conversion back gives its UTF-8 form.
    const int length = static_cast<int>(gbk.size());
    const int wide_length = MultiByteToWideChar(936, 0, gbk.data(), length, nullptr, 0);
    if (wide_length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), length, wide.data(), wide_length);
    const int utf8_length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (utf8_length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, out.data(), utf8_length, nullptr,
                        nullptr);
    return out;
}

} // namespace platform

} // namespace zembrola
