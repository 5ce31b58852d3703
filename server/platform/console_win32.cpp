#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <string>
#include <string_view>
#include <windows.h>

namespace zembrola {

namespace platform {

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

namespace {

// The code page of the log's bytes. The log is GBK on a console unless its setting or the
// locale asks for UTF-8 (base/log_encoding.h), and that rule is not repeated here: bytes that
// are valid UTF-8 beyond ASCII are taken as UTF-8 (GBK text almost never is), anything else
// as GBK. Only how they are shown depends on it, never the bytes themselves.
UINT log_code_page(std::string_view bytes) {
    const bool beyond_ascii = std::any_of(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (beyond_ascii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                            static_cast<int>(bytes.size()), nullptr, 0) > 0)
        return CP_UTF8;
    return 936;
}

// A console shows characters, not bytes: written as bytes they are read in the console's
// own code page, which is 437 or 1252 outside China and turns every GBK line to noise.
// Written as UTF-16 they read the same on every code page.
bool write_console(HANDLE console, std::string_view bytes) {
    while (!bytes.empty()) {
        // Whole lines at a time, so no character is cut in two.
        std::size_t take = std::min<std::size_t>(bytes.size(), 1 << 16);
        if (take < bytes.size()) {
            const std::size_t line_end = bytes.substr(0, take).rfind('\n');
            if (line_end != std::string_view::npos) take = line_end + 1;
        }
        const int length = static_cast<int>(take);
        const UINT code_page = log_code_page(bytes.substr(0, take));
        const int wide_length = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
        if (wide_length <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        MultiByteToWideChar(code_page, 0, bytes.data(), length, wide.data(), wide_length);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
            if (!WriteConsoleW(console, rest.data(), chunk, &written, nullptr) || written == 0)
                return false;
            rest.remove_prefix(written);
        }
        bytes.remove_prefix(take);
    }
    return true;
}

} // namespace

bool write_stdout(std::string_view bytes) {
    // Past the C library's stream, whose lock a write stuck on a full pipe would hold.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    // A pipe or a file keeps the bytes as they are, for the program that reads them.
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) return write_console(out, bytes);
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

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
    if (utf8.empty()) return std::string();
    const int length = static_cast<int>(utf8.size());
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (wide_length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wide_length);
    // What GBK lacks becomes '?', not a look-alike.
    const int gbk_length = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length,
                                               nullptr, 0, "?", nullptr);
    if (gbk_length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(gbk_length), '\0');
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, out.data(), gbk_length,
                        "?", nullptr);
    return out;
}

} // namespace platform

} // namespace zembrola
