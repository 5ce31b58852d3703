#include "app/main_loop.h"

#include "app/web_service.h"
#include "session/admin.h"
#include "session/admission.h"
#include "session/play.h"
#include "session/service.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zembrola {

namespace {

constexpr tick_ms announce_interval_ms = 60000;

} // namespace

void print_banner(Log& log) {
    std::string banner = " \r\n";
    banner += TXT_BANNER_VERSION;
    banner += std::string(13, ' ') + "\r\n";
    banner += TXT_BANNER_CREDIT "\r\n";
    banner += std::string(72, '-') + "\r\n";
    banner += "\r\n";
    log.write(banner);
}

int server_start(Server& server) {
    server.main_socket = std::make_unique<UdpSocket>(server.sockets, server.log);
    log_message(server.log, TXT_INIT_COMM);
    if (server.main_socket->open(server.settings.port) != 0) {
        log_message(server.log, TXT_CANNOT_LISTEN TXT_SYSTEM_REASON, server.settings.port,
                    server.main_socket->open_failure().c_str());
        server.main_socket.reset();
        return 1;
    }
    log_message(server.log, TXT_LISTENING, server.settings.port);
    load_bans(server);
    log_admin_setup(server);
    announce_open(server);
    status_page_open(server);
    server.announce_rearm_time = 0;
    return 0;
}

void run_pass(Server& server) {
    // Real time whatever the server's clock: it is the work that is measured.
    const auto pass_started = std::chrono::steady_clock::now();
    if (server.main_socket && server.main_socket->has_data()) serve_handshake(server);
    const tick_ms now = server.clock.uptime_ms();
    // Elapsed time, so that the wrap of the 32-bit tick cannot stop the re-arming.
    if (server.settings.public_listing != 0 &&
        tick_ms(now - server.announce_rearm_time) >= announce_interval_ms) {
        announce_rearm(server);
        server.announce_rearm_time = now;
    }
    announce_step(server);
    service_users(server);
    service_games(server);
    flush_broadcasts(server);
    destroy_closed_games(server);
    keep_bans(server);
    if (server.crowd_left && server.users.empty()) {
        server.crowd_left = false;
        server.return_free_memory();
    }
    status_page_step(server);
    const auto worked = std::chrono::steady_clock::now() - pass_started;
    server.counters.pass_us.observe(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(worked).count()));
}

bool work_waiting(const Server& server) {
    return server.games_pending || !server.users_with_data.empty() ||
           !server.users_left_over.empty() ||
           (server.main_socket && server.main_socket->has_data()) ||
           (server.announcement && server.announcement->step_due());
}

int wait_limit_ms(const Server& server, int timeout_ms) {
    const std::optional<tick_ms> due = server.deadlines.earliest();
    if (!due) return timeout_ms;
    const std::int32_t until_due =
        static_cast<std::int32_t>(static_cast<tick_ms>(*due - server.clock.uptime_ms()));
    return std::clamp(until_due, 0, timeout_ms);
}

void pace(Server& server, int timeout_ms) {
    // Queued input the games could not use in their budget, and messages already received,
    // are taken up at once. Otherwise the wait lasts until a socket is readable or the
    // nearest time-out is due, and at most `timeout_ms`, which paces the once-a-second work.
    if (work_waiting(server)) return;
    const int limit_ms = wait_limit_ms(server, timeout_ms);
    (void)wait_for_sockets(server.sockets, limit_ms / 1000, limit_ms % 1000);
}

namespace {

// True once a stop was asked for; writes the signal's line the first time it is seen.
bool stop_seen(Server& server) {
    switch (platform::take_stop_signal()) {
    case platform::StopSignal::interrupt:
        log_message(server.log, TXT_SIGINT);
        break;
    case platform::StopSignal::terminate:
        log_message(server.log, TXT_SIGTERM);
        break;
    case platform::StopSignal::hangup:
        log_message(server.log, TXT_SIGHUP);
        break;
    case platform::StopSignal::none:
        break;
    }
    return platform::stop_requested();
}

} // namespace

void run_main_loop(Server& server) {
    while (!stop_seen(server)) {
        run_pass(server);
        pace(server);
    }
}

void server_stop(Server& server) {
    log_message(server.log, TXT_CLEANUP);
    flush_bans(server);
    server.main_socket.reset();
    status_page_close(server);
    // Its sockets go before the socket layer is released, and a stalled look-up must
    // not hold up the stop.
    announce_close(server);
}

} // namespace zembrola
