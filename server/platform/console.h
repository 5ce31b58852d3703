// Standard output as the log sees it: whether a person is reading it, and the conversion
// of the log's GBK bytes for a reader that expects UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembrola {

namespace platform {

// True when standard output is a terminal (a console on Windows), not a pipe or a file.
[[nodiscard]] bool stdout_is_terminal();

// The same text in UTF-8. A byte that starts no GBK character, or a character cut short at
// the end, becomes '?' (the replacement character on Windows), so no input is refused.
// Nothing when the system has no converter.
[[nodiscard]] std::optional<std::string> gbk_to_utf8(std::string_view gbk);

// The same text in GBK. A character GBK lacks, or a byte that is no UTF-8, becomes '?'.
// Nothing when the system has no converter.
[[nodiscard]] std::optional<std::string> utf8_to_gbk(std::string_view utf8);

// Writes all the bytes to standard output, waiting while a pipe or terminal is full; false
// when standard output fails (a closed pipe). Nothing is buffered on the way, so a stop
// never waits to flush what a stuck reader would not take.
bool write_stdout(std::string_view bytes);

enum class TimedWrite { written, failed, timed_out };
// The same, waiting at most `limit_ms` in all for a full pipe or terminal to take the bytes;
// on a time-out the rest are not written. (A Windows console is written as it comes.)
[[nodiscard]] TimedWrite write_stdout_within(std::string_view bytes, std::uint32_t limit_ms);

} // namespace platform

} // namespace zembrola
