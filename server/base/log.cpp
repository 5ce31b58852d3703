#include "base/log.h"

#include <cstdio>

namespace zembrola {

void ZEMBROLA_STDOUT_LOG::write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::string format_log_line(const platform::local_time& when, const char* format, va_list args) {
    char stamp[64];
    const int stamp_length =
        std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d-%02d:%02d:%02d:%03d> ", when.day,
                      when.month, when.year, when.hour, when.minute, when.second, when.millisecond);
    std::string line(stamp, static_cast<std::size_t>(stamp_length > 0 ? stamp_length : 0));

    va_list measure;
    va_copy(measure, args);
    const int body_length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (body_length > 0) {
        const std::size_t start = line.size();
        line.resize(start + static_cast<std::size_t>(body_length) + 1);
        std::vsnprintf(line.data() + start, static_cast<std::size_t>(body_length) + 1, format,
                       args);
        line.pop_back(); // vsnprintf's terminating zero
    }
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
