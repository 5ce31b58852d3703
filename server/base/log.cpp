#include "base/log.h"

#include "base/format_text.h"

#include <cstdio>

namespace zembrola {

void ZEMBROLA_STDOUT_LOG::write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::string format_log_line(const platform::local_time& when, const char* format, va_list args) {
    std::string line =
        format_text("%02d/%02d/%04d-%02d:%02d:%02d:%03d> ", when.day, when.month, when.year,
                    when.hour, when.minute, when.second, when.millisecond);
    append_formatted(line, format, args);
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
