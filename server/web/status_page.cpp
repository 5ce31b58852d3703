#include "web/status_page.h"

#include "base/format_text.h"

#include <zembrola/texts.h>

namespace zembrola {

namespace {

// The text of a browser's error line, told apart from every other browser's by its peer.
std::string from_browser(std::string_view what, const platform::NetAddress& peer) {
    return format_text("%.*s" TXT_HTTPD_BROWSER, static_cast<int>(what.size()), what.data(),
                       address_to_text(peer).c_str(), static_cast<unsigned>(peer.port));
}

} // namespace

StatusPage::StatusPage(Log& log, SocketRegistry& sockets, std::uint16_t port)
    : log_(log), visitor_log_(log, budget::log_page_lines_burst, TXT_HTTPD_LOG_SOURCE),
      sockets_(sockets), listener_(std::make_unique<TcpListener>(port, platform::NetAddress{})) {}

void StatusPage::watch_listener() {
    listener_wanted_ = true;
    update_listener_watch();
}

// Watched even while every slot is taken: a new browser may put out one still sending its
// request, and one that cannot is closed at once, so no browser waits in the backlog.
void StatusPage::update_listener_watch() {
    if (!listener_wanted_ || accept_paused_)
        listener_watch_ = SocketWatch();
    else if (!listener_watch_)
        listener_watch_ = SocketWatch(sockets_, listener_->handle(), listener_readable_);
}

platform::SocketHandle StatusPage::listener_handle() const { return listener_->handle(); }

int StatusPage::local_port() const { return listener_->local_port(); }

std::size_t StatusPage::request_headers_memory() const {
    std::size_t total = 0;
    for (const Slot& slot : slots_)
        if (slot.session) total += slot.session->request_headers_memory();
    return total;
}

std::size_t StatusPage::bytes_examined() const {
    std::size_t total = 0;
    for (const Slot& slot : slots_)
        if (slot.session) total += slot.session->bytes_examined();
    return total;
}

void StatusPage::step(const PageMaker& make_body) {
    if (accept_paused_ &&
        has_elapsed(log_.clock().uptime_ms(), accept_paused_at_, accept_pause_ms)) {
        accept_paused_ = false;
        update_listener_watch();
    }
    // Unwatched, the listener is tried every pass, as nothing else would notice a browser.
    if (!accept_paused_ && (listener_readable_ || !listener_watch_)) accept_one();
    // Read after the accept: a browser accepted in this very pass is not older than now.
    const tick_ms now = log_.clock().uptime_ms();
    for (Slot& slot : slots_) {
        if (!slot.session) continue;
        if (too_slow(slot, now)) {
            log_message(visitor_log_.from(slot.peer), TXT_HTTPD_ERROR,
                        from_browser(TXT_HTTPD_TOO_SLOW, slot.peer).c_str());
            close_slot(slot);
            continue;
        }
        // A browser is stepped only when its socket has news (bytes, room, an end, a
        // failure): one that holds a long unfinished line and sends nothing more, or takes
        // nothing of its answer, costs nothing. An unwatched socket has nothing to tell.
        if (!slot.ready && slot.watch) continue;
        slot.ready = false;
        ++session_steps_;
        serve(slot, make_body);
        if (!slot.session) continue;
        // Still here with the request whole, it has bytes the system would not take: the
        // wait tells when there is room. Watching for input then would add nothing, and a
        // socket whose input has ended would be readable for good.
        const bool answering = slot.session->state() >= HttpdSession::request_complete;
        slot.watch.watch_for(answering ? platform::Interest::writable
                                       : platform::Interest::readable);
    }
}

bool StatusPage::too_slow(const Slot& slot, tick_ms now) const {
    const bool asked = slot.session->state() >= HttpdSession::request_complete;
    return has_elapsed(now, slot.accepted_at, asked ? answer_time_limit_ms : request_time_limit_ms);
}

void StatusPage::accept_one() {
    bool out_of_resources = false;
    std::unique_ptr<TcpConnection> connection =
        listener_->accept_connection(ring_size, ring_size, &out_of_resources);
    if (!connection) {
        listener_readable_ = false;
        if (out_of_resources) {
            accept_paused_ = true;
            accept_paused_at_ = log_.clock().uptime_ms();
            update_listener_watch();
        }
        return;
    }
    const platform::NetAddress peer = connection->peer_address();
    Slot* free_slot = slot_for(peer);
    if (free_slot == nullptr) {
        log_message(visitor_log_.from(peer), TXT_HTTPD_ERROR,
                    from_browser(TXT_HTTPD_NO_SLOT, peer).c_str());
        return;
    }
    const platform::SocketHandle handle = connection->handle();
    free_slot->session = std::make_unique<HttpdSession>(std::move(connection));
    free_slot->accepted_at = log_.clock().uptime_ms();
    free_slot->arrival = ++arrivals_;
    free_slot->peer = peer;
    ++occupied_;
    const std::string address = address_to_text(peer);
    log_message(visitor_log_.from(peer), TXT_HTTPD_VIEWER TXT_HTTPD_BROWSER, address.c_str(),
                address.c_str(), static_cast<unsigned>(peer.port));
    // Stepped in this very pass: its request may have come with the connection.
    free_slot->ready = true;
    free_slot->watch = SocketWatch(sockets_, handle, free_slot->ready);
}

// A free slot, or one emptied for the new browser: the oldest of its own address's that
// has no whole request yet once the address holds all it may, else the oldest such of any
// address once every slot is taken. Null when each one it could have is being answered.
StatusPage::Slot* StatusPage::slot_for(const platform::NetAddress& peer) {
    int from_address = 0;
    Slot* free_slot = nullptr;
    Slot* oldest_of_address = nullptr;
    Slot* oldest = nullptr;
    const auto older = [](const Slot& slot, const Slot* than) {
        return than == nullptr || slot.arrival < than->arrival;
    };
    for (Slot& slot : slots_) {
        if (!slot.session) {
            if (free_slot == nullptr) free_slot = &slot;
            continue;
        }
        const bool same_address = slot.peer.same_ip(peer);
        if (same_address) ++from_address;
        if (slot.session->state() >= HttpdSession::request_complete) continue;
        if (older(slot, oldest)) oldest = &slot;
        if (same_address && older(slot, oldest_of_address)) oldest_of_address = &slot;
    }
    Slot* chosen = from_address >= slots_per_address ? oldest_of_address
                   : free_slot != nullptr            ? free_slot
                                                     : oldest;
    if (chosen != nullptr && chosen->session) {
        log_message(visitor_log_.from(chosen->peer), TXT_HTTPD_ERROR,
                    from_browser(TXT_HTTPD_MADE_WAY, chosen->peer).c_str());
        close_slot(*chosen);
    }
    return chosen;
}

void StatusPage::serve(Slot& slot, const PageMaker& make_body) {
    // Each round either moves the session on or moves body bytes; a body of at most
    // 64 KiB through an 8 KiB ring needs far fewer rounds than this.
    for (int round = 0; round < 64; ++round) {
        HttpdSession& session = *slot.session;
        switch (session.step()) {
        case HttpdSession::request_complete: {
            WebPage page = make_body(session);
            session.set_status(TXT_HTTP_STATUS_OK);
            session.add_header(page.content_type ? page.content_type : TXT_HTTP_CONTENT_TYPE);
            session.add_header(TXT_HTTP_SERVER);
            // Browsers would otherwise guess the type from the bytes, and a page they take
            // for a download shows nothing.
            session.add_header(TXT_HTTP_NO_SNIFFING);
            // Said, not only done: a client that reads the length, or sees the close
            // announced, knows the answer is whole without waiting for the end.
            session.add_header(format_text(TXT_HTTP_CONTENT_LENGTH,
                                           static_cast<unsigned long long>(page.body.size())));
            session.add_header(TXT_HTTP_CONNECTION_CLOSE);
            // A HEAD request is told the length of the body it does not get.
            if (session.head_only()) page.body.clear();
            slot.body = std::move(page.body);
            slot.body_queued = 0;
            session.respond();
            continue;
        }
        case HttpdSession::body_phase: {
            if (!slot.body) return; // finished; its last bytes are still going out
            // A page longer than the ring goes in pieces as the ring drains.
            const std::string_view rest = std::string_view(*slot.body).substr(slot.body_queued);
            const std::size_t queued = session.send_body_some(rest);
            slot.body_queued += queued;
            if (slot.body_queued == slot.body->size()) {
                session.finish();
                slot.body.reset();
                continue;
            }
            // Round again while the system takes bytes; once it stops, the next pass.
            if (queued == 0 && session.sent_by_last_step() == 0) return;
            continue;
        }
        case HttpdSession::finished:
            return close_slot(slot);
        case HttpdSession::malformed:
            log_message(visitor_log_.from(slot.peer), TXT_HTTPD_ERROR,
                        from_browser(session.error_text(), slot.peer).c_str());
            return close_slot(slot);
        default:
            return; // the request is not complete yet
        }
    }
}

void StatusPage::close_slot(Slot& slot) {
    slot.watch = SocketWatch();
    slot.ready = false;
    slot.session.reset();
    slot.body.reset();
    --occupied_;
}

} // namespace zembrola
