#include "base/log.h"

#include "base/format_text.h"
#include "platform/console.h"

#include <algorithm>
#include <cstdio>

namespace zembrola {

void ZEMBROLA_STDOUT_LOG::write(std::string_view bytes) {
    std::optional<std::string> converted;
    if (encoding_ == LOG_ENCODING::utf8) converted = platform::gbk_to_utf8(bytes);
    // Without a converter the line still goes out, as it is.
    if (converted) bytes = *converted;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

namespace {

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

void append_log_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (!is_control_byte(c)) {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
}

std::string format_log_line(const platform::local_time& when, const char* format, va_list args) {
    std::string line =
        format_text("%02d/%02d/%04d-%02d:%02d:%02d:%03d> ", when.day, when.month, when.year,
                    when.hour, when.minute, when.second, when.millisecond);
    std::string expanded;
    append_formatted(expanded, format, args);
    // Outside text arrives only through the values, and a CR or LF among them would start
    // a line that looks like the server's own. Every control byte is shown escaped except
    // the line breaks that end the format itself (a few program texts end so); those come
    // last in the expansion, after every value.
    const std::string_view own(format);
    std::size_t own_tail = 0;
    while (own_tail < own.size() && is_control_byte(own[own.size() - 1 - own_tail])) ++own_tail;
    own_tail = std::min(own_tail, expanded.size());
    append_log_escaped(line, std::string_view(expanded).substr(0, expanded.size() - own_tail));
    line.append(expanded, expanded.size() - own_tail, own_tail);
    line += "\r\n";
    return line;
}

void log_message(ZEMBROLA_LOG& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = format_log_line(log.clock().local_now(), format, args);
    va_end(args);
    log.write(line);
}

} // namespace zembrola
