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
struct WEB_PAGE {
    WEB_PAGE(std::string page_body) : body(std::move(page_body)) {} // NOLINT: plain text
    WEB_PAGE(const char* type_header, std::string page_body)
        : content_type(type_header), body(std::move(page_body)) {}
    const char* content_type = nullptr;
    std::string body;
};

class ZEMBROLA_STATUS_PAGE {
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

    using PAGE_MAKER = std::function<WEB_PAGE(const ZEMBROLA_HTTPD_SESSION&)>;

    // Listens on `port` of every local address; a port that cannot be had leaves the page
    // without a listener, silently.
    ZEMBROLA_STATUS_PAGE(ZEMBROLA_LOG& log, ZEMBROLA_SOCKET_REGISTRY& sockets, std::uint16_t port);
    ZEMBROLA_STATUS_PAGE(const ZEMBROLA_STATUS_PAGE&) = delete;
    ZEMBROLA_STATUS_PAGE& operator=(const ZEMBROLA_STATUS_PAGE&) = delete;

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
    void step(const PAGE_MAKER& make_body);

    // Puts the listener's socket in the table until the page is destroyed, so that the
    // main loop's wait wakes for a new browser. Nothing happens without a listener.
    void watch_listener();
    // The listener's socket, or no_socket when there is none.
    platform::socket_handle listener_handle() const;
    // The TCP port actually listened on, or -1.
    int local_port() const;
    int occupied() const { return occupied_; }
    // What the sessions' kept request headers take in memory, all together.
    std::size_t request_headers_memory() const;
    // What the work on browsers came to so far: sessions stepped, and received bytes the
    // live sessions looked at. Neither grows while browsers only hold what they sent, nor
    // while they take nothing of their answers.
    std::uint64_t session_steps() const { return session_steps_; }
    std::size_t bytes_examined() const;

private:
    struct SLOT {
        std::unique_ptr<ZEMBROLA_HTTPD_SESSION> session;
        // Set by a wait that found the socket as watched: readable while the request comes
        // in, writable while the answer waits for room.
        bool ready = false;
        // After the session and the flag: leaves the table before the socket closes.
        socket_watch watch;
        std::optional<std::string> body; // while the page is being queued
        std::size_t body_queued = 0;
        tick_ms accepted_at = 0;
        std::uint64_t arrival = 0; // orders the slots by age, whatever the clock does
        platform::net_address peer;
    };
    bool too_slow(const SLOT& slot, tick_ms now) const;
    void accept_one();
    SLOT* slot_for(const platform::net_address& peer);
    void serve(SLOT& slot, const PAGE_MAKER& make_body);
    void close_slot(SLOT& slot);
    void update_listener_watch();

    ZEMBROLA_LOG& log_;
    // Every visit and every failed one logs a line: bounded per address, so that a script
    // fetching the page in a loop cannot flood the log.
    ADDRESS_LOG visitor_log_;
    ZEMBROLA_SOCKET_REGISTRY& sockets_;
    std::unique_ptr<ZEMBROLA_TCP_LISTENER> listener_;
    // Set by a wait that found a browser in the backlog; cleared once an accept finds none,
    // so that a pass with no browser at the door costs no accept call.
    bool listener_readable_ = false;
    socket_watch listener_watch_; // after the listener and its flag, for the same reason
    bool listener_wanted_ = false;
    // No descriptor was left for the last browser: it still waits in the backlog and keeps
    // the listener readable, so the page stops listening for a while rather than make the
    // loop spin on failing accepts.
    bool accept_paused_ = false;
    tick_ms accept_paused_at_ = 0;
    std::array<SLOT, slot_count> slots_;
    int occupied_ = 0;
    std::uint64_t arrivals_ = 0;
    std::uint64_t session_steps_ = 0;
};

} // namespace zembrola
