// HTTP lines as they arrive: the bytes received so far in, one line (or the lack of one)
// and how many bytes it used out. A line ends at a CR or an LF, and a CR LF or LF CR pair
// is one line end. The readers take no connection, so every cut of the input can be
// tested; the two glue functions at the end are all that meets a connection.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zembrola {

class TcpConnection;

struct HttpLineEnd {
    std::size_t length;     // bytes before the first CR or LF
    std::size_t end_length; // 2 for a CR LF or LF CR pair already received, else 1
};
// None until a CR or LF has arrived.
[[nodiscard]] std::optional<HttpLineEnd> find_line_end(std::string_view received);

// Bytes received and not yet consumed, oldest first, in one or two pieces as they lie in
// a receive ring; read where they lie, so that looking costs no copy.
class HttpReceived {
public:
    HttpReceived(std::string_view first, std::string_view second = {}) : parts_{first, second} {}
    explicit HttpReceived(const std::array<std::string_view, 2>& parts) : parts_(parts) {}

    std::size_t size() const { return parts_[0].size() + parts_[1].size(); }
    char operator[](std::size_t at) const {
        return at < parts_[0].size() ? parts_[0][at] : parts_[1][at - parts_[0].size()];
    }
    // Where the first CR or LF at or after `from` is, or npos.
    std::size_t find_line_end(std::size_t from) const;
    std::string copy(std::size_t length) const;
    HttpReceived without_prefix(std::size_t count) const;

private:
    std::array<std::string_view, 2> parts_;
};

enum class HttpTake { none, taken, too_long };

struct HttpLine {
    HttpTake result = HttpTake::none;
    std::string text;         // the line without its end, when taken
    std::size_t consumed = 0; // bytes to drop from the front, whatever the result
};

// The status page's reader. A line is kept whole, zero bytes included; a line longer
// than `limit`, or more than `limit` bytes without a line end, is too long and is not
// taken. A CR that was the last byte received may be half of a CR LF whose LF is still
// on the way: that LF is dropped when it comes first, instead of ending an empty line.
// The bytes searched without finding a line end are remembered, so that a line held
// unfinished is not searched again as each piece of it arrives.
class HttpRequestLines {
public:
    // `received` is every byte received and not yet consumed: what an earlier call left
    // unconsumed, and whatever came after it.
    [[nodiscard]] HttpLine take(const HttpReceived& received, std::size_t limit);
    [[nodiscard]] HttpLine take(std::string_view received, std::size_t limit) {
        return take(HttpReceived(received), limit);
    }
    // Every byte looked at so far, searched or copied into a line.
    std::size_t bytes_examined() const { return examined_; }

private:
    bool lf_may_follow_ = false;
    std::size_t searched_ = 0; // leading received bytes known to hold no line end
    std::size_t examined_ = 0;
};

// The HTTP client's readers, which keep lines as C texts (a zero byte ends one). These
// two have no carried CR: HttpResponseLines below adds it. Both give `none` or `taken`.
//
// The status line: a line longer than `limit` is cut, and its rest is the next line.
[[nodiscard]] HttpLine take_status_line(std::string_view received, std::size_t limit);
// A header line: a line longer than `limit` is cut, and its rest is dropped so that it
// cannot pass for a header (or the empty line) of its own.
[[nodiscard]] HttpLine take_header_line(std::string_view received, std::size_t limit);

// The client's readers with a carried CR, as the status page has it: an LF that comes
// first after a line ended by a CR that was the last byte received is dropped, so that a
// CR LF cut between two arrivals is one line end. Its `consumed` counts the dropped LF.
class HttpResponseLines {
public:
    [[nodiscard]] HttpLine status_line(std::string_view received, std::size_t limit);
    [[nodiscard]] HttpLine header_line(std::string_view received, std::size_t limit);

private:
    HttpLine carried(std::string_view received, std::size_t limit,
                     HttpLine (*take)(std::string_view, std::size_t));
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
[[nodiscard]] std::string received_text(const TcpConnection& connection);
// The same, where it lies in the connection's ring; valid until the connection moves on.
[[nodiscard]] HttpReceived received_in_place(const TcpConnection& connection);
// Consumes `count` received bytes (at most all of them).
void drop_received(TcpConnection& connection, std::size_t count);

} // namespace zembrola
