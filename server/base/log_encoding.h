// Which bytes the log is written in. GBK wherever a program may read them (a pipe, a file,
// a Windows console: the tools and tests parse GBK); UTF-8 for a person at a UTF-8
// terminal, and wherever the ZEMBROLA_LOG_ENCODING setting asks for it (the service unit
// does, as the system journal stores UTF-8).
#pragma once

#include <optional>
#include <string_view>

namespace zembrola {

enum class LogEncoding { gbk, utf8 };

inline constexpr const char* log_encoding_variable = "ZEMBROLA_LOG_ENCODING";

// What the process was started with; a variable that is not set is null.
struct LogEncodingSurroundings {
    const char* setting = nullptr; // ZEMBROLA_LOG_ENCODING
    bool stdout_is_terminal = false;
    const char* lc_all = nullptr;
    const char* lc_ctype = nullptr;
    const char* lang = nullptr;
};

// "utf-8" or "gbk", in any case, "utf8" too; anything else gives nothing.
[[nodiscard]] std::optional<LogEncoding> parse_log_encoding(std::string_view text);

// The setting when it names an encoding; else UTF-8 on a terminal whose character type
// (the first non-empty of LC_ALL, LC_CTYPE, LANG) says UTF-8; else GBK.
[[nodiscard]] LogEncoding choose_log_encoding(const LogEncodingSurroundings& surroundings);

} // namespace zembrola
