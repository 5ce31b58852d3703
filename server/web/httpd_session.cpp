#include "web/httpd_session.h"

#include "base/ascii.h"

#include <zembrola/texts.h>

namespace zembrola {

std::optional<HttpRequestLine> parse_request_line(std::string_view line) {
    // The line is a C text: a zero byte ends it, and nothing after it is looked at.
    line = line.substr(0, line.find('\0'));
    const std::size_t last_space = line.rfind(' ');
    if (last_space == std::string_view::npos) return std::nullopt;
    const bool head = line.starts_with("HEAD ");
    if ((!line.starts_with("GET") && !head) || !line.substr(last_space + 1).starts_with("HTTP"))
        return std::nullopt;
    line = line.substr(0, last_space);

    HttpRequestLine request;
    request.head = head;
    const std::size_t question = line.find('?');
    request.method_and_path = std::string(line.substr(0, question));
    if (question == std::string_view::npos) return request;
    std::string_view query = line.substr(question + 1);
    // Every "&" separates, so a run of them only leaves empty items, which match nothing.
    for (;;) {
        const std::size_t amp = query.find('&');
        request.query_items.emplace_back(query.substr(0, amp));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return request;
}

std::string_view target_path(std::string_view target) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (!starts_with_ignoring_case(target, scheme)) continue;
        const std::size_t slash = target.find('/', scheme.size());
        return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target;
}

std::optional<std::string_view> find_query_param(const std::vector<std::string>& items,
                                                 std::string_view name) {
    for (std::string_view item : items) {
        item.remove_prefix(std::min(item.find_first_not_of('&'), item.size()));
        if (starts_with_ignoring_case(item, name) && item.size() > name.size() &&
            item[name.size()] == '=')
            return item.substr(name.size() + 1);
    }
    return std::nullopt;
}

HttpdSession::HttpdSession(std::unique_ptr<TcpConnection> connection)
    : connection_(std::move(connection)) {
    // A browser may end its sending side right after its request and still wait for
    // the answer.
    connection_->keep_sending_after_input_ends();
}

std::optional<std::string_view> HttpdSession::query_param(std::string_view name) const {
    return find_query_param(request_.query_items, name);
}

std::optional<std::string_view> HttpdSession::request_header(std::string_view name) const {
    return find_header_in_block(request_headers_, name);
}

void HttpdSession::add_header(std::string_view text) {
    response_headers_ += text;
    response_headers_ += "\r\n";
}

std::size_t HttpdSession::send_body_some(std::string_view bytes) {
    return state_ == body_phase ? connection_->write_some(bytes.data(), bytes.size()) : 0;
}

void HttpdSession::finish() {
    connection_->close(false);
    state_ = finished;
}

void HttpdSession::advance() {
    int sent = 0;
    (void)connection_->step(-1, -1, &sent, nullptr);
    sent_ += sent;
}

void HttpdSession::fail(const char* text) {
    error_ = text;
    state_ = malformed;
}

// False while no whole line has arrived. Looks at the bytes where they lie in the ring,
// and only at those that came since the last look.
bool HttpdSession::read_request_line() {
    const HttpReceived received = received_in_place(*connection_);
    // A browser trying HTTPS on this port waits for the server's hello and would hold its
    // slot until the request time limit; no request line begins with this byte.
    if (received.size() > 0 && received[0] == tls_handshake_byte) {
        fail(TXT_HTTPD_TLS_HELLO);
        return true;
    }
    HttpLine line = lines_.take(received, request_line_limit);
    drop_received(*connection_, line.consumed);
    if (line.result == HttpTake::none) return false;
    if (line.result == HttpTake::too_long) {
        fail(TXT_HTTPD_LINE_TOO_LONG);
        return true;
    }
    std::optional<HttpRequestLine> request = parse_request_line(line.text);
    if (!request) {
        fail(TXT_HTTPD_MALFORMED);
        return true;
    }
    request_ = std::move(*request);
    state_ = reading_headers;
    return true;
}

// Takes every whole header line received so far, reading the ring where it lies from front
// to back and consuming what was used once at the end. False when no line was whole.
bool HttpdSession::read_header_lines() {
    const HttpReceived received = received_in_place(*connection_);
    HttpReceived rest = received;
    const char* failure = nullptr;
    bool took = false;
    for (;;) {
        HttpLine line = lines_.take(rest, header_line_limit - 1);
        rest = rest.without_prefix(line.consumed);
        if (line.result == HttpTake::none) break;
        took = true;
        if (line.result == HttpTake::too_long) {
            failure = TXT_HTTPD_HEADER_TOO_LONG;
            break;
        }
        if (line.text.empty()) {
            state_ = request_complete;
            break;
        }
        if (request_headers_.size() + line.text.size() + 1 > headers_limit) {
            failure = TXT_HTTPD_HEADERS_TOO_LARGE;
            break;
        }
        request_headers_ += line.text;
        request_headers_ += '\n';
    }
    drop_received(*connection_, received.size() - rest.size());
    if (failure != nullptr) fail(failure);
    return took;
}

void HttpdSession::write_head() {
    std::string head = status_line_.value_or(TXT_HTTP_STATUS_OK);
    head += "\r\n" + response_headers_ + "\r\n";
    connection_->write_string(head);
    state_ = body_phase;
}

int HttpdSession::step() {
    sent_ = 0;
    // Once the request is whole, whatever else arrives is dropped unread: a full receive
    // ring would stop receiving, and the peer's close or reset would never show.
    if (state_ >= request_complete) connection_->discard_received();
    advance();
    // A phase that finds no whole line at its first look steps the connection once more.
    bool looked_again = false;
    for (;;) {
        if (connection_->state() == TcpState::error) {
            error_ = connection_->error_text();
            state_ = malformed;
            return malformed;
        }
        if (connection_->state() == TcpState::closed) return finished;

        if (state_ == reading_request_line) {
            if (!read_request_line()) {
                if (looked_again) break;
                looked_again = true;
                advance();
                continue;
            }
            if (state_ == malformed) return malformed;
            looked_again = false;
        }
        if (state_ == reading_headers) {
            const bool took = read_header_lines();
            if (state_ == malformed) return malformed;
            if (!took && !looked_again) {
                looked_again = true;
                advance();
                continue;
            }
        }
        break;
    }

    if (state_ >= request_complete) connection_->discard_received();
    // Input ended before a whole request: nothing more can come to complete it.
    if (state_ < request_complete && connection_->input_ended()) return finished;
    if (state_ == request_complete && headers_ready_) write_head();
    // Reporting 4 now would let the owner drop bytes the system has not taken yet.
    if (state_ == finished && connection_->send_pending() > 0) return body_phase;
    return state_;
}

} // namespace zembrola
