#include "web/http_client.h"

#include "web/http_lines.h"
#include "web/url.h"

#include <algorithm>
#include <charconv>

namespace zembrola {

namespace {

// A URL that would break the request line apart (and smuggle in headers) is unusable.
bool breaks_request_line(std::string_view url) {
    return url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Decimal digits, perhaps followed by spaces; none for anything else or an overflow.
std::optional<std::uint64_t> parse_length(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::uint64_t length = 0;
    const char* last = value.data() + value.size();
    const auto [end, ec] = std::from_chars(value.data(), last, length);
    if (value.empty() || ec != std::errc{} || end != last) return std::nullopt;
    return length;
}

} // namespace

HttpClient::HttpClient(Resolver* resolver, int receive_size, std::string_view proxy_url)
    : resolver_(resolver), recv_size_(receive_size) {
    if (!proxy_url.empty()) {
        UrlParts proxy = parse_url(proxy_url);
        proxy_host_ = std::move(proxy.host);
        proxy_port_ = proxy.port;
        proxy_user_info_ = std::move(proxy.user_info);
        has_proxy_ = true;
    }
}

void HttpClient::add_header(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return;
    extra_headers_.append(text);
    extra_headers_.append("\r\n");
}

void HttpClient::release() {
    connection_.reset();
    url_.clear();
    host_.clear();
    user_info_.clear();
    path_.clear();
    response_headers_.clear();
    kept_headers_cost_ = 0;
    status_line_.clear();
    lines_ = HttpResponseLines{};
    error_.clear();
    failure_ = Failure::none;
    content_length_ = no_length;
    length_seen_ = false;
    body_taken_ = 0;
    state_ = awaiting_status;
    port_ = 0;
}

void HttpClient::fail(Failure why, std::string text) {
    failure_ = why;
    error_ = std::move(text);
    state_ = failed;
}

void HttpClient::drain_body(std::size_t most, std::size_t per_step) {
    draining_ = true;
    drain_most_ = most;
    drain_per_step_ = std::max<std::size_t>(per_step, 1);
}

TcpState HttpClient::connection_state() const {
    return connection_ ? connection_->state() : TcpState::created;
}

platform::SocketHandle HttpClient::watched_handle() const {
    switch (connection_state()) {
    case TcpState::connecting:
    case TcpState::connected:
    case TcpState::closing:
        return connection_->handle();
    default:
        return platform::no_socket;
    }
}

bool HttpClient::waits_for_room() const {
    return connection_state() == TcpState::connecting ||
           (connection_ && connection_->send_pending() > 0);
}

void HttpClient::get(std::string_view url) {
    release();
    url_.assign(url);
    UrlParts parts = parse_url(url);
    host_ = std::move(parts.host);
    port_ = parts.port;
    path_ = std::move(parts.path);
    user_info_ = std::move(parts.user_info);
    if (host_.empty() || port_ == 0 || breaks_request_line(url)) {
        fail(Failure::url, "invalid URL");
        return;
    }

    std::string request = "GET ";
    request += has_proxy_ ? url_ : path_;
    request += " HTTP/1.0\r\nHost:";
    request += host_;
    // A site served on another port may share it with other sites: the port is part of the
    // name it is known by.
    if (port_ != 80) request += ":" + std::to_string(port_);
    request += "\r\n";
    if (!user_info_.empty())
        request += "Authorization: Basic " + base64_encode(user_info_) + "\r\n";
    if (!proxy_user_info_.empty())
        request += "Proxy-Authorization: Basic " + base64_encode(proxy_user_info_) + "\r\n";
    request += extra_headers_;
    request += "\r\n";

    connection_ = std::make_unique<TcpConnection>(resolver_, int(request.size() + 4),
                                                  std::max(recv_size_, min_receive_size));
    ++connections_made_;
    if (has_proxy_)
        connection_->connect_to(proxy_host_, std::uint16_t(proxy_port_));
    else
        connection_->connect_to(host_, std::uint16_t(port_));
    connection_->write_string(request);
}

bool HttpClient::line_waiting() const {
    return find_line_end(received_text(*connection_)).has_value();
}

// A state that finds no whole line at its first look steps the connection once more,
// at most once per state and call.
bool HttpClient::step_again(bool& already) {
    if (already) return false;
    already = true;
    (void)connection_->step();
    return true;
}

// False when the status says neither success nor redirect (the request has failed).
// True as well when the line waiting was only the LF of a CR LF cut in two.
bool HttpClient::read_status_line() {
    const std::string received = received_text(*connection_);
    // A longer status line is cut; its rest is read as the first header line.
    HttpLine line = lines_.status_line(received, status_line_limit);
    drop_received(*connection_, line.consumed);
    if (line.result == HttpTake::none) return true;
    status_line_ = std::move(line.text);
    const int code = status_code();
    if (code == 200) {
        state_ = reading_headers;
    } else if (code == 301 || code == 302) {
        state_ = reading_redirect;
    } else {
        fail(Failure::status, status_line_);
        return false;
    }
    return true;
}

// Looks for the redirect's target among the header lines received so far: -1 when the
// headers end without one, else 0 (following it, or still waiting).
int HttpClient::read_redirect() {
    const std::string received = received_text(*connection_);
    std::string_view rest = received;
    for (;;) {
        const HttpLine line = lines_.header_line(rest, header_line_limit);
        rest.remove_prefix(line.consumed);
        if (line.result == HttpTake::none) break;
        if (line.text.empty()) {
            drop_received(*connection_, received.size() - rest.size());
            fail(Failure::status, {}); // the status line says what came
            return -1;
        }
        const std::optional<std::string_view> target =
            find_header(std::span(&line.text, 1), "Location:");
        if (!target || target->empty()) continue;
        get(*target); // replaces the connection
        return 0;
    }
    drop_received(*connection_, received.size() - rest.size());
    return 0;
}

void HttpClient::read_headers() {
    const std::string received = received_text(*connection_);
    std::string_view rest = received;
    for (;;) {
        HttpLine line = lines_.header_line(rest, header_line_limit);
        rest.remove_prefix(line.consumed);
        if (line.result == HttpTake::none) break;
        if (line.text.empty()) {
            state_ = reading_body;
            break;
        }
        // Seen even when the line is not kept, and ignored when two disagree.
        if (const std::optional<std::string_view> value =
                find_header(std::span(&line.text, 1), "Content-Length:")) {
            const std::optional<std::uint64_t> length = parse_length(*value);
            if (!length_seen_ && length) content_length_ = *length;
            if (length_seen_ && length != content_length_) content_length_ = no_length;
            length_seen_ = true;
        }
        const std::size_t cost = sizeof(std::string) + line.text.size();
        if (kept_headers_cost_ + cost > kept_headers_limit) continue;
        kept_headers_cost_ += cost;
        response_headers_.push_back(std::move(line.text));
    }
    drop_received(*connection_, received.size() - rest.size());
}

int HttpClient::take_body(std::size_t& received) {
    received = connection_->received();
    if (draining_) {
        connection_->discard_received();
        body_taken_ += received;
        if (body_taken_ > drain_most_) {
            fail(Failure::too_long, "body too long");
            return -1;
        }
    }
    const std::uint64_t arrived = draining_ ? body_taken_ : body_taken_ + received;
    return content_length_ != no_length && arrived >= content_length_ ? 1 : 0;
}

int HttpClient::step() {
    if (state_ == failed || !connection_) return -1;
    (void)connection_->step();
    bool stepped_again_for_status = false;
    bool stepped_again_for_headers = false;
    std::size_t drained = 0;
    // Each pass of this loop either returns or steps the connection once more: at most
    // twice per call, and while draining as often as the drain's share of a step allows.
    for (;;) {
        if (connection_->state() == TcpState::error) {
            // Only a look-up that found nothing fails before the address is known.
            const std::string_view text = connection_->error_text();
            fail(text == "resolving hostname" ? Failure::lookup : Failure::connection,
                 std::string(text));
            return -1;
        }
        if (state_ == reading_body) {
            std::size_t received = 0;
            const int answer = take_body(received);
            if (answer != 0) return answer;
            drained += received;
            // A step that filled the ring may have left more waiting: step on, within
            // the drain's share. One that did not has taken all there was.
            const auto ring = std::size_t(std::max(recv_size_, min_receive_size));
            if (draining_ && received == ring && drained + ring <= drain_per_step_ &&
                connection_->state() != TcpState::closed) {
                (void)connection_->step();
                continue;
            }
        }
        if (connection_->state() == TcpState::closed) return 1;

        if (state_ == awaiting_status) {
            if (!line_waiting()) {
                if (step_again(stepped_again_for_status)) continue;
                return 0;
            }
            if (!read_status_line()) return -1;
        }
        if (state_ == reading_redirect) return read_redirect();
        if (state_ == reading_headers) {
            if (!line_waiting() && step_again(stepped_again_for_headers)) continue;
            read_headers();
            if (state_ == reading_body) continue; // what came with the headers counts
        }
        return 0;
    }
}

int HttpClient::status_code() const {
    const std::size_t space = status_line_.find(' ');
    if (space == std::string::npos) return 0;
    int code = 0;
    const char* first = status_line_.data() + space + 1;
    const char* last = status_line_.data() + status_line_.size();
    if (std::from_chars(first, last, code).ec != std::errc{} || code < 0) return 0;
    return code;
}

std::optional<std::string_view> HttpClient::response_header(std::string_view name) const {
    return find_header(response_headers_, name);
}

int HttpClient::progress() const {
    if (state_ < 0) return -1;
    if (state_ == reading_headers) return 1;
    if (state_ == reading_body) return 2;
    return 0;
}

std::size_t HttpClient::body_available() const {
    return state_ == reading_body && connection_ ? connection_->received() : 0;
}

std::size_t HttpClient::read_body(void* destination, std::size_t length) {
    const std::size_t n =
        state_ == reading_body && connection_ ? connection_->read(destination, length) : 0;
    body_taken_ += n;
    return n;
}

std::size_t HttpClient::peek_body(void* destination, std::size_t length) const {
    return state_ == reading_body && connection_ ? connection_->peek(destination, length) : 0;
}

} // namespace zembrola
