// The page server: accepts browsers on the TCP port, keeps up to 32 of them (a few from any
// one address), and answers each request with the page its caller builds. Owns the
// listener, the sessions and the bodies waiting to go out; every session's socket is
// watched while the session lives, the listener's once the caller asks for it. Main
// thread only.
#pragma once

#include "base/budgets.h"
#include "base/log.h"
#include "base/log_budget.h"
#include "transport/socket_registry.h"
#include "transport/socket_watch.h"
#include "web/httpd_session.h"
#include "web/tcp_listener.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zembrola {

// What a request gets: the body, and the Content-type header line announcing it (plain text
// unless given).
struct WebPage {
    WebPage(std::string page_body) : body(std::move(page_body)) {} // NOLINT: plain text
    WebPage(const char* type_header, std::string page_body)
        : content_type(type_header), body(std::move(page_body)) {}
    const char* content_type = nullptr;
    std::string body;
};

class StatusPage {
public:
    static constexpr std::size_t slot_count = 32;
    static constexpr int slots_per_address = budget::page_browsers_per_address;
    static constexpr int ring_size = 8192;
    // A browser that has not sent its whole request this long after it was accepted, or
    // not taken the whole answer after the longer time, gives its slot up: otherwise 32
    // silent connections would lock every browser out for good.
    static constexpr tick_ms request_time_limit_ms = 30'000;
    static constexpr tick_ms answer_time_limit_ms = 120'000;
    // How long the page stops accepting after the system had no descriptor for a browser.
    static constexpr tick_ms accept_pause_ms = 1000;

    using PageMaker = std::function<WebPage(const HttpdSession&)>;

    // Listens on `port` of every local address; a port that cannot be had leaves the page
    // without a listener, and `listen_failure` says why. Nothing is logged here.
    StatusPage(Log& log, SocketRegistry& sockets, std::uint16_t port);
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;

    // At most one new browser, then every session that has news once (or a few times while
    // its body drains into the send ring). A browser still sending its request has news
    // when the wait found its socket readable; one being answered, when the wait found its
    // socket writable again after the system took no more. `make_body` runs when a request
    // is complete, and the answer goes out at once as far as the system takes it.
    //
    // A new browser takes a free slot unless its address holds `slots_per_address`; when
    // the slots it may have are all taken, the oldest of them whose request is not whole
    // yet makes way for it. One being answered is never put out: with none to put out,
    // the new browser is closed at once.
    void step(const PageMaker& make_body);

    // Puts the listener's socket in the table until the page is destroyed, so that the
    // main loop's wait wakes for a new browser. Nothing happens without a listener.
    void watch_listener();
    // The listener's socket, or no_socket when there is none.
    platform::SocketHandle listener_handle() const;
    // The TCP port actually listened on, or -1.
    int local_port() const;
    bool listening() const { return listener_->is_open(); }
    // The system's reason when there is no listener.
    const std::string& listen_failure() const { return listener_->failure(); }
    int occupied() const { return occupied_; }
    // What the sessions' kept request headers take in memory, all together.
    std::size_t request_headers_memory() const;
    // What the work on browsers came to so far: sessions stepped, and received bytes the
    // live sessions looked at. Neither grows while browsers only hold what they sent, nor
    // while they take nothing of their answers.
    std::uint64_t session_steps() const { return session_steps_; }
    std::size_t bytes_examined() const;

private:
    struct Slot {
        std::unique_ptr<HttpdSession> session;
        // Set by a wait that found the socket as watched: readable while the request comes
        // in, writable while the answer waits for room.
        bool ready = false;
        // After the session and the flag: leaves the table before the socket closes.
        SocketWatch watch;
        std::optional<std::string> body; // while the page is being queued
        std::size_t body_queued = 0;
        tick_ms accepted_at = 0;
        std::uint64_t arrival = 0; // orders the slots by age, whatever the clock does
        platform::NetAddress peer;
    };
    bool too_slow(const Slot& slot, tick_ms now) const;
    void accept_one();
    Slot* slot_for(const platform::NetAddress& peer);
    void serve(Slot& slot, const PageMaker& make_body);
    void close_slot(Slot& slot);
    void update_listener_watch();

    Log& log_;
    // Every visit and every failed one logs a line: bounded per address, so that a script
    // fetching the page in a loop cannot flood the log.
    AddressLog visitor_log_;
    SocketRegistry& sockets_;
    std::unique_ptr<TcpListener> listener_;
    // Set by a wait that found a browser in the backlog; cleared once an accept finds none,
    // so that a pass with no browser at the door costs no accept call.
    bool listener_readable_ = false;
    SocketWatch listener_watch_; // after the listener and its flag, for the same reason
    bool listener_wanted_ = false;
    // No descriptor was left for the last browser: it still waits in the backlog and keeps
    // the listener readable, so the page stops listening for a while rather than make the
    // loop spin on failing accepts.
    bool accept_paused_ = false;
    tick_ms accept_paused_at_ = 0;
    std::array<Slot, slot_count> slots_;
    int occupied_ = 0;
    std::uint64_t arrivals_ = 0;
    std::uint64_t session_steps_ = 0;
};

} // namespace zembrola
