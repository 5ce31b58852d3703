// One browser's request and its answer on an accepted connection: reads a GET request
// line and its headers, then writes a status line, headers and a body, and closes.
// Polled like the connection it owns; main thread only.
#pragma once

#include "web/http_lines.h"
#include "web/tcp_connection.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

// A request line cut up: the method and path, and the query's items in order.
struct HttpRequestLine {
    std::string method_and_path;
    std::vector<std::string> query_items;
    bool head = false; // only the head of the answer is wanted
};

// Accepted when the line begins with "GET" or "HEAD " and its last word with "HTTP"; the
// last word is dropped and the query (after the first "?") split at every "&".
std::optional<HttpRequestLine> parse_request_line(std::string_view line);
// The path of a request target as a page is chosen by it: the scheme and host of the
// absolute form ("http://host:port/metrics") are dropped, leaving "/" when no path follows.
std::string_view target_path(std::string_view target);
// The value of the first item that reads `name=...` (name in any case, leading "&"s
// skipped); none when no item matches. Values are not percent-decoded.
std::optional<std::string_view> find_query_param(const std::vector<std::string>& items,
                                                 std::string_view name);

class HttpdSession {
public:
    enum : int {
        malformed = -1,
        reading_request_line = 0,
        reading_headers = 1,
        request_complete = 2,
        body_phase = 3,
        finished = 4,
    };
    // The request line must end within the connection's receive ring; a header line of
    // this many bytes or more, or headers beyond `headers_limit` in all, refuse the request.
    static constexpr std::size_t request_line_limit = 8191;
    static constexpr std::size_t header_line_limit = 4096;
    static constexpr std::size_t headers_limit = 65536;
    // The first byte of a TLS record carrying a handshake.
    static constexpr char tls_handshake_byte = 0x16;

    explicit HttpdSession(std::unique_ptr<TcpConnection> connection);
    HttpdSession(const HttpdSession&) = delete;
    HttpdSession& operator=(const HttpdSession&) = delete;

    // -1 the request was malformed or the connection failed, 4 the connection is closed
    // (or finished and flushed), otherwise the state after the work. A finished session
    // whose last bytes are still queued reports 3 until they are out.
    int step();

    std::optional<std::string_view> query_param(std::string_view name) const;
    // The request target's path without its query: "/metrics" for "GET /metrics?x HTTP/1.1"
    // and for "GET http://host/metrics HTTP/1.1".
    std::string_view path() const {
        const std::string_view line = request_.method_and_path;
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return {};
        const std::string_view target = line.substr(space + 1);
        return target_path(target.substr(std::min(target.find_first_not_of(' '), target.size())));
    }
    // A HEAD request: the answer's head goes out, its body does not.
    bool head_only() const { return request_.head; }
    // The value of a request header (name in any case, a colon added unless given),
    // leading spaces skipped; none when absent.
    std::optional<std::string_view> request_header(std::string_view name) const;

    void set_status(std::string_view text) { status_line_ = text; }
    void add_header(std::string_view text);
    // The next step queues the status line and the headers.
    void respond() { headers_ready_ = true; }

    // Queues what fits of `bytes` in the body phase and returns how many it took.
    std::size_t send_body_some(std::string_view bytes);
    // Graceful close: what is queued still goes out.
    void finish();

    // What the kept request headers take in memory; bounded by about `headers_limit`.
    std::size_t request_headers_memory() const { return request_headers_.capacity(); }

    // Received bytes looked at so far, searched for a line end or copied into a line.
    std::size_t bytes_examined() const { return lines_.bytes_examined(); }

    // Bytes that the steps of the last `step` call handed to the system.
    int sent_by_last_step() const { return sent_; }
    int state() const { return state_; }
    const std::string& error_text() const { return error_; }
    const TcpConnection& connection() const { return *connection_; }

private:
    void advance();
    bool read_request_line();
    bool read_header_lines();
    void write_head();
    void fail(const char* text);

    bool headers_ready_ = false;
    int state_ = reading_request_line;
    std::string error_;
    std::string response_headers_;
    std::optional<std::string> status_line_;
    // Every header line followed by an LF, in one block: a string per line would cost many
    // times a short line's bytes.
    std::string request_headers_;
    HttpRequestLine request_;
    HttpRequestLines lines_;
    int sent_ = 0;
    std::unique_ptr<TcpConnection> connection_;
};

} // namespace zembrola
