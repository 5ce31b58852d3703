#include "web/announcement.h"

#include "base/budgets.h"
#include "web/url.h"

#include <zembrola/texts.h>

namespace zembrola {

namespace {

constexpr const char* announced_version = "1.01";

} // namespace

std::string build_announce_url(std::string_view master_host, const AnnounceReport& report,
                               std::string_view url_value) {
    std::string url(master_host);
    url += "/touch_server.php?servername=" + url_encode(report.server_name);
    url += "&port=" + std::to_string(report.port);
    url += "&nbusers=" + std::to_string(report.users);
    url += "&maxconn=" + std::to_string(report.max_users);
    url += "&version=";
    url += announced_version;
    url += "&nbgames=" + std::to_string(report.games);
    url += "&location=" + url_encode(report.location);
    url += "&ip=" + url_encode(report.ip);
    url += "&url=";
    url += url_value;
    return url;
}

std::string build_started_games_header(std::string_view started_games) {
    // The names travel as a C text: nothing after a zero byte would go out.
    const std::size_t end = started_games.find('\0');
    return "Zembrola-games: " + std::string(started_games.substr(0, end));
}

std::string build_waiting_games_header(const std::vector<AnnouncedGame>& games) {
    std::string header = "Zembrola-wgames: ";
    for (const AnnouncedGame& g : games) {
        header += std::to_string(g.id) + "|" + g.name + "|" + g.owner_name + "|" +
                  g.owner_emulator + "|" + std::to_string(g.players) + "|";
    }
    return header;
}

Announcement::Announcement(const Clock& clock, Log& log, Resolver* resolver,
                           std::string master_host, std::string url_value, SocketRegistry* sockets)
    : clock_(clock), log_(log), resolver_(resolver), master_host_(std::move(master_host)),
      url_value_(std::move(url_value)), sockets_(sockets) {}

void Announcement::rearm() {
    if (state_ == State::idle) state_ = State::start;
}

void Announcement::start(ByteQueue& started_games, const AnnounceReport& report) {
    log_message(log_, TXT_ANNOUNCE_START);
    client_ = std::make_unique<HttpClient>(resolver_, receive_size);
    // Only whether the answer came matters; its end must be seen whatever its length.
    client_->drain_body(budget::master_list_body, budget::master_list_body_per_pass);

    const std::size_t sent = started_games.length();
    std::string names(sent, '\0');
    started_games.copy_front(names.data(), sent);
    // A header that would carry a CR or LF is dropped by the client; the request still
    // goes out.
    client_->add_header(build_started_games_header(names));
    started_games_sent_ = sent;
    started_games_consumed_at_start_ = started_games.consumed_total();
    client_->add_header(build_waiting_games_header(report.waiting_games));

    client_->get(build_announce_url(master_host_, report, url_value_));
    started_at_ = clock_.uptime_ms();
    state_ = State::waiting;
    stepped_ = false;
}

void Announcement::update_watch() {
    if (sockets_ == nullptr) return;
    const platform::SocketHandle handle =
        state_ == State::waiting && client_ ? client_->watched_handle() : platform::no_socket;
    if (handle == platform::no_socket) {
        watch_ = SocketWatch();
        return;
    }
    // A redirect's connection may have the old one's number; it is a new socket all the same.
    if (handle != watch_.handle() || client_->connections_made() != watched_connection_) {
        watch_ = SocketWatch();
        watch_ = SocketWatch(*sockets_, handle, socket_ready_);
        watched_connection_ = client_->connections_made();
    }
    watch_.watch_for(client_->waits_for_room() ? platform::Interest::writable
                                               : platform::Interest::readable);
}

void Announcement::log_timed_out() {
    const char* host = client_->host().c_str();
    switch (client_->connection_state()) {
    case TcpState::resolving:
        log_message(log_, TXT_ANNOUNCE_TIMED_OUT_LOOKUP, host);
        break;
    case TcpState::connecting:
        log_message(log_, TXT_ANNOUNCE_TIMED_OUT_CONNECT, host, client_->port());
        break;
    default:
        log_message(log_, TXT_ANNOUNCE_TIMED_OUT_ANSWER, host);
        break;
    }
}

void Announcement::log_failure() {
    using Failure = HttpClient::Failure;
    switch (client_->failure()) {
    case Failure::url:
        log_message(log_, TXT_ANNOUNCE_FAILED_URL, client_->url().c_str());
        break;
    case Failure::lookup:
        log_message(log_, TXT_ANNOUNCE_FAILED_LOOKUP, client_->host().c_str());
        break;
    case Failure::connection:
        log_message(log_, TXT_ANNOUNCE_FAILED_CONNECT, client_->host().c_str(), client_->port());
        break;
    case Failure::status:
        log_message(log_, TXT_ANNOUNCE_FAILED_STATUS, client_->status_line().c_str());
        break;
    case Failure::too_long:
        log_message(log_, TXT_ANNOUNCE_FAILED_TOO_LONG,
                    static_cast<unsigned>(budget::master_list_body));
        break;
    case Failure::none: // the connection ended before a status line
        log_message(log_, TXT_ANNOUNCE_FAILED_NO_STATUS);
        break;
    }
}

void Announcement::step(ByteQueue& started_games,
                        const std::function<AnnounceReport()>& make_report) {
    switch (state_) {
    case State::start:
        start(started_games, make_report());
        break;
    case State::waiting: {
        stepped_ = true;
        socket_ready_ = false;
        int answer = client_->step();
        // A master list that closes before any status line has crashed or shed the load;
        // the names it was sent must wait for the next attempt.
        if (answer == 1 && client_->status_line().empty()) answer = -1;
        // All three checks run in the same pass: a success in the pass that passes the
        // limit is logged twice and still removes the reported names.
        const bool timed_out = tick_ms(clock_.uptime_ms() - started_at_) > time_limit_ms;
        if (timed_out) {
            log_timed_out();
            state_ = State::finishing;
        }
        if (answer == -1) {
            log_failure();
            state_ = State::finishing;
        }
        if (answer == 1) {
            log_message(log_, TXT_ANNOUNCE_DONE);
            // The oldest names may have given way to newer ones meanwhile; only what is
            // still left of the reported ones goes.
            const std::uint64_t gone =
                started_games.consumed_total() - started_games_consumed_at_start_;
            if (gone < started_games_sent_)
                started_games.consume_front(started_games_sent_ - static_cast<std::size_t>(gone));
            state_ = State::finishing;
        }
        // Each attempt counts once, by what became of it in the end.
        if (answer == 1)
            ++results_.done;
        else if (answer == -1)
            ++results_.failed;
        else if (timed_out)
            ++results_.timed_out;
        update_watch();
        break;
    }
    case State::finishing:
        watch_ = SocketWatch();
        client_.reset();
        started_games_sent_ = 0;
        state_ = State::idle;
        break;
    case State::idle:
        break;
    }
}

} // namespace zembrola
