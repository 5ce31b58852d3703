#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <windows.h>

namespace zembrola {

namespace platform {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool write_stdout(std::string_view bytes) {
    // Past the C library's stream, whose lock a write stuck on a full pipe would hold.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A console takes what it is given; a pipe's reader is the one who can stall it, and the
// log without a thread then waits for it like the thread would.
TimedWrite write_stdout_within(std::string_view bytes, std::uint32_t limit_ms) {
    (void)limit_ms;
    return write_stdout(bytes) ? TimedWrite::written : TimedWrite::failed;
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
