// Fetches one URL at a time with an HTTP/1.0 GET, follows 301 and 302 redirects, and
// tells its caller when the response is over: the server's close, or as many body bytes
// as a Content-Length announced. Polled: `get` returns at once and the caller calls
// `step` once a pass. It keeps the response headers and leaves the body in the receive
// ring, unless told to drain it. There is no time limit and no redirect limit here: the
// caller ends a request that takes too long by destroying the client.
// Main thread only; owns its connection, never the resolver.
#pragma once

#include "web/http_lines.h"
#include "web/resolver.h"
#include "web/tcp_connection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

class HttpClient {
public:
    static constexpr int min_receive_size = 4096;
    static constexpr std::size_t status_line_limit = 4095;
    static constexpr std::size_t header_line_limit = 4096;
    // What the kept response headers may cost in all, each line counted with its string's
    // own size; the lines after that are read and dropped. Nothing here reads more than a
    // few, and a master list that sends endless lines must not grow the server.
    static constexpr std::size_t kept_headers_limit = 16384;

    // What made a request fail.
    enum class Failure {
        none,
        url,        // the URL (or a redirect's target) is unusable
        lookup,     // the host name has no address
        connection, // no connection could be made
        status,     // the status line says neither success nor a redirect to follow
        too_long,   // a drained body went past its bound
    };

    enum : int {
        failed = -1,
        awaiting_status = 0,
        reading_redirect = 1,
        reading_headers = 2,
        reading_body = 3,
    };

    // `resolver` may be null (then only dotted addresses work). A non-empty proxy URL
    // sends every request through that host and port.
    HttpClient(Resolver* resolver, int receive_size, std::string_view proxy_url = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One request header line, sent with every request of this client, redirects
    // included. A text holding a CR or LF is ignored.
    void add_header(std::string_view text);
    // Starts a request and drops the one under way. A failure shows in `step` and
    // `error_text`.
    void get(std::string_view url);
    // -1 failed, 0 in progress (or just redirected), 1 the response is over: the
    // connection has ended, or the body has reached its Content-Length.
    [[nodiscard]] int step();
    // From now on the body is dropped as it arrives, at most `per_step` bytes a step (a
    // ring's worth at least), so that the close or the end of a long body is seen whatever
    // the ring's size. A body of more than `most` bytes fails the request.
    void drain_body(std::size_t most, std::size_t per_step);

    // The number after the first space of the status line; 0 without one.
    int status_code() const;
    // The value of a received header (name compared without regard to case, a colon
    // added unless given), leading spaces skipped; none when absent.
    std::optional<std::string_view> response_header(std::string_view name) const;
    // -1 failed, 0 before the headers of a success, 1 reading them, 2 body phase.
    int progress() const;
    std::size_t body_available() const;
    std::size_t read_body(void* destination, std::size_t length);
    std::size_t peek_body(void* destination, std::size_t length) const;

    int state() const { return state_; }
    Failure failure() const { return failure_; }
    const std::string& error_text() const { return error_; }
    const std::string& status_line() const { return status_line_; }
    const std::vector<std::string>& response_headers() const { return response_headers_; }
    // What the kept headers cost, counted as `kept_headers_limit` counts it.
    std::size_t kept_headers_cost() const { return kept_headers_cost_; }
    const std::string& url() const { return url_; }
    // Where the request under way goes (the URL's host and port, not a proxy's).
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // How far the connection has come; `created` without one.
    TcpState connection_state() const;
    // The socket worth watching for the request under way: while it connects or is
    // connected. None while a look-up runs (an unconnected socket would be ready at once)
    // or after the end.
    platform::SocketHandle watched_handle() const;
    // True while the connection waits for room rather than for input: its connect is
    // under way, or the system has not taken the whole request yet.
    bool waits_for_room() const;
    // Counts the connections made so far (each request and each redirect makes one), so
    // that a watcher sees a new socket even when the system gives it the old one's number.
    std::uint64_t connections_made() const { return connections_made_; }

private:
    void release();
    bool line_waiting() const;
    bool step_again(bool& already);
    [[nodiscard]] bool read_status_line();
    [[nodiscard]] int read_redirect();
    void read_headers();
    // Counts (and, when draining, drops) the body received; 1 once it is complete, -1
    // when a drained body is too long, else 0. `received` tells what this call took.
    [[nodiscard]] int take_body(std::size_t& received);
    void fail(Failure why, std::string text);

    Resolver* resolver_;
    std::unique_ptr<TcpConnection> connection_;
    int recv_size_;
    int state_ = awaiting_status;
    int port_ = 0;
    std::string url_;
    std::string host_;
    std::string user_info_;
    std::string path_;
    std::string proxy_user_info_;
    std::string proxy_host_;
    int proxy_port_ = 0;
    bool has_proxy_ = false;
    std::string extra_headers_;
    std::vector<std::string> response_headers_;
    std::size_t kept_headers_cost_ = 0;
    std::string status_line_;
    HttpResponseLines lines_;
    std::string error_;
    Failure failure_ = Failure::none;
    static constexpr std::uint64_t no_length = ~std::uint64_t{0};
    std::uint64_t content_length_ = no_length; // none given, or given in ways that disagree
    bool length_seen_ = false;
    std::uint64_t body_taken_ = 0; // read or drained
    std::uint64_t connections_made_ = 0;
    bool draining_ = false;
    std::size_t drain_most_ = 0;
    std::size_t drain_per_step_ = 0;
};

} // namespace zembrola
