// printf-style formatting into a std::string, for texts the server composes and sends
// (refusal reasons, notices) and for log lines. Outside text must only ever be a %s value.
#pragma once

#include <cstdarg>
#include <string>

namespace zembrola {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends the expanded format to `out`; nothing when it expands to nothing or fails.
// The one place that sizes and expands a format, for `format_text` and the log.
void append_formatted(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

} // namespace zembrola
