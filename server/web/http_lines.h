// HTTP lines as they arrive: the bytes received so far in, one line (or the lack of one)
// and how many bytes it used out. A line ends at a CR or an LF, and a CR LF or LF CR pair
// is one line end. The readers take no connection, so every cut of the input can be
// tested; the two glue functions at the end are all that meets a connection.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zembrola {

class ZEMBROLA_TCP_CONNECTION;

struct HTTP_LINE_END {
    std::size_t length;     // bytes before the first CR or LF
    std::size_t end_length; // 2 for a CR LF or LF CR pair already received, else 1
};
// None until a CR or LF has arrived.
[[nodiscard]] std::optional<HTTP_LINE_END> find_line_end(std::string_view received);

enum class HTTP_TAKE { none, taken, too_long };

struct HTTP_LINE {
    HTTP_TAKE result = HTTP_TAKE::none;
    std::string text;         // the line without its end, when taken
    std::size_t consumed = 0; // bytes to drop from the front, whatever the result
};

// The status page's reader. A line is kept whole, zero bytes included; a line longer
// than `limit`, or more than `limit` bytes without a line end, is too long and is not
// taken. A CR that was the last byte received may be half of a CR LF whose LF is still
// on the way: that LF is dropped when it comes first, instead of ending an empty line.
class HTTP_REQUEST_LINES {
public:
    // `received` is every byte received and not yet consumed.
    [[nodiscard]] HTTP_LINE take(std::string_view received, std::size_t limit);

private:
    bool lf_may_follow_ = false;
};

// The HTTP client's readers, which keep lines as C texts (a zero byte ends one). These
// two have no carried CR: HTTP_RESPONSE_LINES below adds it. Both give `none` or `taken`.
//
// The status line: a line longer than `limit` is cut, and its rest is the next line.
[[nodiscard]] HTTP_LINE take_status_line(std::string_view received, std::size_t limit);
// A header line: a line longer than `limit` is cut, and its rest is dropped so that it
// cannot pass for a header (or the empty line) of its own.
[[nodiscard]] HTTP_LINE take_header_line(std::string_view received, std::size_t limit);

// The client's readers with a carried CR, as the status page has it: an LF that comes
// first after a line ended by a CR that was the last byte received is dropped, so that a
// CR LF cut between two arrivals is one line end. Its `consumed` counts the dropped LF.
class HTTP_RESPONSE_LINES {
public:
    [[nodiscard]] HTTP_LINE status_line(std::string_view received, std::size_t limit);
    [[nodiscard]] HTTP_LINE header_line(std::string_view received, std::size_t limit);

private:
    HTTP_LINE carried(std::string_view received, std::size_t limit,
                      HTTP_LINE (*take)(std::string_view, std::size_t));
    bool lf_may_follow_ = false;
};

// The value of the first header line that begins with `name` (in any case, a colon added
// unless given), leading spaces skipped; none when absent or `name` is empty.
[[nodiscard]] std::optional<std::string_view> find_header(std::span<const std::string> lines,
                                                          std::string_view name);
// The same over lines kept as one block, each followed by an LF (no line holds one).
[[nodiscard]] std::optional<std::string_view> find_header_in_block(std::string_view block,
                                                                   std::string_view name);

// Everything the connection has received and not consumed, oldest first.
[[nodiscard]] std::string received_text(const ZEMBROLA_TCP_CONNECTION& connection);
// Consumes `count` received bytes (at most all of them).
void drop_received(ZEMBROLA_TCP_CONNECTION& connection, std::size_t count);

} // namespace zembrola
