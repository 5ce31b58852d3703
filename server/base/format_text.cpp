/*
 * Expands printf-style formats in two passes, one to measure and one to write straight into the
 * string's own storage.
 */
#include "base/format_text.h"

#include <cstdio>

namespace zembrola {

void append_formatted(std::string& out, const char* format, va_list args) {
    va_list sizing;
    // Measuring uses up a va_list, so it gets a copy and `args` stays fresh for the second pass.
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (needed <= 0) return;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
    out.pop_back(); // vsnprintf's terminating zero
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    append_formatted(text, format, args);
    va_end(args);
    return text;
}

} // namespace zembrola
