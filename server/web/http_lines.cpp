/*
 * Cuts received bytes into HTTP lines and looks up header values in lines already cut. The request
 * reader searches the bytes in place and remembers between calls how far it has looked; the
 * response reader wraps two stateless takers, one for the status line and one for header lines.
 * Both carry a flag for a CR LF split between two arrivals, so one reader object must serve a
 * whole stream. A caller fetches the connection's bytes, takes a line, then drops `consumed` bytes
 * before the next call, even when no line came back.
 */
#include "web/http_lines.h"

#include "base/ascii.h"
#include "web/tcp_connection.h"

#include <algorithm>

namespace zembrola {

namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// A line held as a C text: nothing after a zero byte is kept.
std::string c_text(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

} // namespace

std::optional<HttpLineEnd> find_line_end(std::string_view received) {
    const std::size_t length = received.find_first_of("\r\n");
    if (length == std::string_view::npos) return std::nullopt;
    // Two equal bytes are two line ends: in "A\n\nB" the second LF ends an empty line of its own,
    // while "A\r\nB" has one end of 2 bytes.
    const bool pair = length + 1 < received.size() && is_line_end(received[length + 1]) &&
                      received[length + 1] != received[length];
    return HttpLineEnd{length, pair ? 2u : 1u};
}

std::size_t HttpReceived::find_line_end(std::size_t from) const {
    std::size_t offset = 0;
    for (const std::string_view part : parts_) {
        if (from < offset + part.size()) {
            const std::size_t at = part.find_first_of("\r\n", from - offset);
            if (at != std::string_view::npos) return offset + at;
            // Moves the start to the next piece, so that `from - offset` is 0 there and cannot
            // wrap below zero.
            from = offset + part.size();
        }
        offset += part.size();
    }
    return std::string_view::npos;
}

std::string HttpReceived::copy(std::size_t length) const {
    std::string text(parts_[0].substr(0, length));
    // A line may straddle the two pieces: with "GE" and "T /\r", copy(5) takes 2 bytes from the
    // first and 3 from the second.
    if (length > text.size()) text += parts_[1].substr(0, length - text.size());
    return text;
}

HttpReceived HttpReceived::without_prefix(std::size_t count) const {
    // Once the first piece is used up, what is left of the second becomes the only piece; a count
    // past both leaves nothing.
    if (count <= parts_[0].size()) return HttpReceived(parts_[0].substr(count), parts_[1]);
    return HttpReceived(parts_[1].substr(std::min(count - parts_[0].size(), parts_[1].size())));
}

HttpLine HttpRequestLines::take(const HttpReceived& all, std::size_t limit) {
    HttpLine line;
    HttpReceived received = all;
    if (lf_may_follow_ && received.size() > 0) {
        if (received[0] == '\n') {
            received = received.without_prefix(1);
            // Counted even when no line follows, since the flag is cleared below and an LF left in
            // place would later read as an empty line.
            line.consumed = 1;
        }
        lf_may_follow_ = false;
    }
    // The flag is set only when a line is taken, which also resets `searched_`, so removing the LF
    // above never shifts a remembered position.
    const std::size_t from = std::min(searched_, received.size());
    const std::size_t length = received.find_line_end(from);
    if (length == std::string_view::npos) {
        examined_ += received.size() - from;
        searched_ = received.size();
        // Exactly `limit` bytes without an end may still become a valid line; one more cannot.
        if (received.size() > limit) line.result = HttpTake::too_long;
        return line;
    }
    examined_ += length + 1 - from;
    searched_ = 0;
    if (length > limit) {
        line.result = HttpTake::too_long;
        return line;
    }
    const bool pair = length + 1 < received.size() && is_line_end(received[length + 1]) &&
                      received[length + 1] != received[length];
    line.result = HttpTake::taken;
    line.text = received.copy(length);
    // The copy counts on top of the search: "GET\r\n" in one call adds 4 searched and 3 copied.
    examined_ += length;
    line.consumed += length + (pair ? 2 : 1);
    // Only a lone CR as the last byte can be half of a pair; after a whole CR LF, an LF
    // that follows is an empty line.
    lf_may_follow_ = received[length] == '\r' && !pair && length + 1 == received.size();
    return line;
}

HttpLine take_status_line(std::string_view received, std::size_t limit) {
    const std::optional<HttpLineEnd> end = find_line_end(received);
    if (!end) return {};
    // Consumes no line end: with a limit of 4, "ABCDEF\r\n" gives "ABCD", and "EF" stays as the
    // next line.
    if (end->length > limit) return {HttpTake::taken, c_text(received.substr(0, limit)), limit};
    return {HttpTake::taken, c_text(received.substr(0, end->length)),
            end->length + end->end_length};
}

HttpLine take_header_line(std::string_view received, std::size_t limit) {
    const std::optional<HttpLineEnd> end = find_line_end(received);
    if (!end) return {};
    return {HttpTake::taken, c_text(received.substr(0, std::min(end->length, limit))),
            end->length + end->end_length};
}

HttpLine HttpResponseLines::status_line(std::string_view received, std::size_t limit) {
    return carried(received, limit, take_status_line);
}

HttpLine HttpResponseLines::header_line(std::string_view received, std::size_t limit) {
    return carried(received, limit, take_header_line);
}

HttpLine HttpResponseLines::carried(std::string_view received, std::size_t limit,
                                    HttpLine (*take)(std::string_view, std::size_t)) {
    std::size_t dropped = 0;
    if (lf_may_follow_ && !received.empty()) {
        if (received.front() == '\n') {
            received.remove_prefix(1);
            dropped = 1;
        }
        lf_may_follow_ = false;
    }
    HttpLine line = take(received, limit);
    // A lone CR as the last byte received: its LF may still be on the way. A line cut at
    // the limit never ends in one, and a CR after an LF is the second half of a pair.
    const std::size_t used = line.consumed;
    // "A\r" sets the flag. "A\n\r" does not, as its CR already closed a pair and a following LF is
    // an empty line. The `used < 2` test keeps the index in range for a lone "\r".
    if (line.result == HttpTake::taken)
        lf_may_follow_ = used == received.size() && received[used - 1] == '\r' &&
                         (used < 2 || received[used - 2] != '\n');
    line.consumed += dropped;
    return line;
}

namespace {

// The value of `line` when it begins with `key` (a name with its colon).
std::optional<std::string_view> header_value(std::string_view line, std::string_view key) {
    if (!starts_with_ignoring_case(line, key)) return std::nullopt;
    line.remove_prefix(key.size());
    // With nothing but spaces the search gives npos, and the minimum turns that into an empty
    // value rather than an absent one. Tabs are not skipped.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return line;
}

std::string header_key(std::string_view name) {
    std::string key(name);
    // The colon keeps "Host" from matching "Hostname: x". `back` needs a non-empty name, which
    // both callers check first.
    if (key.back() != ':') key += ':';
    return key;
}

} // namespace

std::optional<std::string_view> find_header(std::span<const std::string> lines,
                                            std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string key = header_key(name);
    // The returned view points into the caller's strings, so it lasts only as long as they stay
    // unchanged.
    for (std::string_view line : lines)
        if (const std::optional<std::string_view> value = header_value(line, key)) return value;
    return std::nullopt;
}

std::optional<std::string_view> find_header_in_block(std::string_view block,
                                                     std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string key = header_key(name);
    while (!block.empty()) {
        const std::size_t end = std::min(block.find('\n'), block.size());
        if (const std::optional<std::string_view> value = header_value(block.substr(0, end), key))
            return value;
        // The minimum covers a last line without an LF, where `end + 1` would pass the end of the
        // block.
        block.remove_prefix(std::min(end + 1, block.size()));
    }
    return std::nullopt;
}

std::string received_text(const TcpConnection& connection) {
    std::string text(connection.received(), '\0');
    text.resize(connection.peek(text.data(), text.size()));
    return text;
}

HttpReceived received_in_place(const TcpConnection& connection) {
    return HttpReceived(connection.received_parts());
}

void drop_received(TcpConnection& connection, std::size_t count) {
    connection.skip_received(count);
}

} // namespace zembrola
