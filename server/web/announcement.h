// Tells the public master list about this server with one HTTP GET, as a small polled
// state machine: build the request, wait at most ten seconds for the whole answer (its
// body is drained, up to a bound), log the outcome and, for a failure, why. The creator supplies the master-list host (so tests can aim it at a
// local server) and, when a request is built, a report of the server's state.
// Main thread only; owns its HTTP client, never the resolver.
#pragma once

#include "base/clock.h"
#include "base/log.h"
#include "transport/byte_queue.h"
#include "transport/socket_registry.h"
#include "transport/socket_watch.h"
#include "web/http_client.h"
#include "web/resolver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

struct AnnouncedGame {
    int id = 0;
    std::string name;
    std::string owner_name;
    std::string owner_emulator;
    int players = 0;
};

// What one announcement reports, filled in from the settings, the users and the games.
struct AnnounceReport {
    std::string server_name;
    int port = 0;
    int users = 0; // logged-in users (status not Connecting)
    int max_users = 0;
    int games = 0; // every game, whatever its status
    std::string location;
    std::string ip;
    std::vector<AnnouncedGame> waiting_games; // in the order of the game list
};

// The URL without a scheme: host, "/touch_server.php" and the nine query keys.
std::string build_announce_url(std::string_view master_host, const AnnounceReport& report,
                               std::string_view url_value);
// "Zembrola-games: " and the names as they are (each already ends with "|").
std::string build_started_games_header(std::string_view started_games);
// "Zembrola-wgames: " and one "id|name|owner|emulator|players|" record per game.
std::string build_waiting_games_header(const std::vector<AnnouncedGame>& games);

class Announcement {
public:
    enum class State { start, waiting, finishing, idle };
    // How the attempts since the start ended.
    struct Results {
        std::uint64_t done = 0;
        std::uint64_t failed = 0;
        std::uint64_t timed_out = 0;
    };
    static constexpr tick_ms time_limit_ms = 10000;
    static constexpr int receive_size = 16384;

    // With `sockets`, the main loop's wait watches the connection under way, so that a
    // pass comes as soon as it can move on.
    Announcement(const Clock& clock, Log& log, Resolver* resolver, std::string master_host,
                 std::string url_value, SocketRegistry* sockets = nullptr);
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

    // One pass; call on every pass. `make_report` is called only when a request is
    // built. `started_games` holds the names of games started since the last success;
    // a success removes exactly the bytes that request carried.
    void step(ByteQueue& started_games, const std::function<AnnounceReport()>& make_report);
    // Idle becomes Start; any other state is left alone.
    void rearm();

    // True when the next step has work that no socket would wake the loop for: starting,
    // the first step of an attempt (which connects to a known address) and the clean-up
    // after it.
    bool step_due() const {
        return state_ != State::idle && !(state_ == State::waiting && stepped_);
    }

    State state() const { return state_; }
    const Results& results() const { return results_; }
    // What the current attempt's client keeps of the response headers; 0 between attempts.
    std::size_t kept_headers_cost() const { return client_ ? client_->kept_headers_cost() : 0; }

private:
    void start(ByteQueue& started_games, const AnnounceReport& report);
    // The line for the step at which the time ran out, and for what failed.
    void log_timed_out();
    void log_failure();
    // Has the wait watch the socket of the request under way, for what it waits for.
    void update_watch();

    const Clock& clock_;
    Log& log_;
    Resolver* resolver_;
    std::string master_host_;
    std::string url_value_;
    State state_ = State::start;
    std::unique_ptr<HttpClient> client_;
    SocketRegistry* sockets_;
    bool stepped_ = false;      // the attempt under way had its first step
    bool socket_ready_ = false; // set by the wait; steps come every pass anyway
    // After the client: its socket leaves the table before it is closed.
    SocketWatch watch_;
    std::uint64_t watched_connection_ = 0;
    tick_ms started_at_ = 0;
    std::size_t started_games_sent_ = 0;
    std::uint64_t started_games_consumed_at_start_ = 0;
    Results results_;
};

} // namespace zembrola
