// Soak: a few hundred clients churn against the server binary for a while (logins and
// logouts, clients that vanish without a word, rooms made and closed, games started, played
// and dropped, chat, browsers on the status page), and every minute the server's resident
// memory and open handles are printed, with the start and end compared. Figures only; it
// never fails on them. Everything travels over loopback, bounded in count and in time.
//
//     zembrola_soak_bench [minutes (30)] [clients (300)] [server log file]
//
// Reads the server's figures from /proc, so it runs on Linux only.
#include "support/browser_client.h"
#include "support/process.h"
#include "support/protocol_client.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using SteadyClock = std::chrono::steady_clock;
using wire::FieldWriter;

constexpr int most_minutes = 24 * 60;
constexpr int most_clients = 1000;
constexpr std::size_t most_browsers = 4;
constexpr int frames_per_game = 180; // three seconds of play at 60 frames a second
// How long a silent session can last: the resend ladder of a player that never got ready
// (24 x 10 s), then the Idle time-out (120 s), and a margin.
constexpr auto longest_silent_session = std::chrono::seconds(24 * 10 + 120 + 30);

struct Figures {
    long resident_kb = -1;
    long handles = -1;
    long sessions = -1; // UDP sockets other than the server's own port: one a session
};

Figures figures_of(int pid, std::uint16_t server_port) {
    Figures figures;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) figures.resident_kb = std::atol(line.c_str() + 6);
    std::error_code error;
    long handles = 0;
    std::set<std::string> sockets; // "socket:[inode]" of every open handle
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++handles;
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(it->path(), link_error);
        if (!link_error) sockets.insert(target.string());
    }
    if (error) return figures;
    figures.handles = handles;
    // The open handle count alone cannot tell a last session from a passing connection,
    // and memory is given back only when the last session is gone.
    std::ifstream udp(proc + "/net/udp");
    std::string line;
    std::getline(udp, line); // the heading
    long sessions = 0;
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const auto colon = local.find(':');
        const auto port =
            colon == std::string::npos ? 0UL : std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (port != server_port && sockets.contains("socket:[" + inode + "]")) ++sessions;
    }
    figures.sessions = sessions;
    return figures;
}

struct Counts {
    long logins = 0, quits = 0, vanished = 0, rooms_made = 0, games_started = 0, games_dropped = 0,
         chat_lines = 0, pages = 0, stalled_logins = 0, refused_logins = 0;
};

enum class State { hello, logging_in, idle };

struct Client {
    std::unique_ptr<ProtocolClient> link;
    std::string name;
    std::uint8_t conn_type = 1;
    State state = State::hello;
    bool refused = false;
    SteadyClock::time_point since, next_action, last_keep_alive;
    std::uint32_t room = 0; // game id, when in one
    bool in_room = false, owner = false;
    bool starting = false, playing = false;
    int inputs_sent = 0, packets_received = 0;
    SteadyClock::time_point last_frame;
};

struct Browser {
    std::unique_ptr<BrowserClient> link;
    SteadyClock::time_point since;
};

class Soak {
public:
    Soak(std::uint16_t port, int clients)
        : port_(port), clients_(static_cast<std::size_t>(clients)) {
        const auto now = SteadyClock::now();
        for (std::size_t i = 0; i < clients_.size(); ++i) renew(i, now);
    }

    // One round over every client and browser.
    void round(bool churn) {
        const auto now = SteadyClock::now();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& client = clients_[i];
            if (!client.link) {
                if (now >= client.next_action) renew(i, now);
                continue;
            }
            read(client, now);
            if (client.state != State::idle) {
                if (client.refused || now - client.since > std::chrono::seconds(15)) {
                    ++(client.refused ? counts.refused_logins : counts.stalled_logins);
                    // As a person would: try again a little later, not at once, so that
                    // refusals do not turn into a flood of HELLOs.
                    client.link.reset();
                    client.next_action = now + pause(1000, 4000);
                }
                continue;
            }
            play(client, now);
            if (now - client.last_keep_alive > std::chrono::seconds(30)) {
                client.link->send_keep_alive();
                client.last_keep_alive = now;
            }
            if (churn && now >= client.next_action && !client.playing) act(i, now);
        }
        if (churn) browse(now);
    }

    // Every client says goodbye; browsers are let go.
    void leave_all() {
        for (Client& client : clients_)
            if (client.link && client.state == State::idle) client.link->send_quit("bye");
        for (Client& client : clients_) client.link.reset();
        browsers_.clear();
    }

    long logged_in() const {
        return std::count_if(clients_.begin(), clients_.end(), [](const Client& client) {
            return client.link && client.state == State::idle;
        });
    }
    std::size_t rooms() const { return rooms_.size(); }

    Counts counts;

private:
    std::uint8_t octet_of(std::size_t i) const { return static_cast<std::uint8_t>(2 + i % 200); }

    void renew(std::size_t i, SteadyClock::time_point now) {
        Client& client = clients_[i];
        client = Client{};
        client.link = std::make_unique<ProtocolClient>(octet_of(i));
        client.name = "soak" + std::to_string(i) + "_" + std::to_string(serial_++ % 1000);
        client.conn_type = static_cast<std::uint8_t>(1 + random_() % 3);
        client.since = client.last_keep_alive = now;
        client.link->send_handshake(port_);
    }

    std::chrono::milliseconds pause(int least_ms, int most_ms) {
        return std::chrono::milliseconds(
            least_ms + static_cast<int>(random_() % static_cast<unsigned>(most_ms - least_ms)));
    }

    void read(Client& client, SteadyClock::time_point now) {
        if (client.state == State::hello) {
            const auto reply = client.link->receive_handshake_reply(0);
            if (!reply) return;
            if (!client.link->accept_reply(*reply)) {
                client.refused = true;
                return;
            }
            client.state = State::logging_in;
            client.link->send_user_info(client.name, "Emu32", client.conn_type);
        }
        for (int i = 0; i < 256; ++i) {
            const auto message = client.link->receive(0);
            if (!message) return;
            take(client, *message, now);
            if (!client.link) return;
        }
    }

    void take(Client& client, const wire::Message& message, SteadyClock::time_point now) {
        auto fields = message.fields();
        switch (message.type) {
        case wire::PING_PROBE:
            client.link->send_ping_reply();
            break;
        case wire::SERVER_STATUS:
            if (client.state == State::logging_in) {
                client.state = State::idle;
                client.next_action = now + pause(500, 3000);
                ++counts.logins;
            }
            break;
        case wire::LOGIN_REFUSED:
            client.refused = true;
            break;
        case wire::CREATE_GAME:
            if (message.name == client.name && !client.in_room) {
                (void)fields.text();
                (void)fields.text();
                client.room = fields.u32();
                client.in_room = client.owner = true;
                rooms_[client.room] = true;
                ++counts.rooms_made;
            }
            break;
        case wire::PLAYER_LIST:
            client.in_room = true;
            break;
        case wire::GAME_CLOSED: {
            const std::uint32_t id = fields.u32();
            rooms_.erase(id);
            if (client.in_room && client.room == id) leave_room(client);
            break;
        }
        case wire::START_GAME:
            if (client.in_room) {
                client.starting = true;
                client.link->send(wire::READY_TO_PLAY);
            }
            break;
        case wire::READY_TO_PLAY:
            if (client.starting) {
                client.starting = false;
                client.playing = true;
                client.inputs_sent = client.packets_received = 0;
                client.last_frame = now;
                for (int i = 0; i < 2; ++i) send_input(client);
            }
            break;
        case wire::GAME_DATA:
        case wire::GAME_CACHE:
            if (client.playing) {
                ++client.packets_received;
                client.last_frame = now;
                send_input(client);
            }
            break;
        default:
            break;
        }
    }

    void send_input(Client& client) {
        if (client.inputs_sent * client.conn_type >= frames_per_game) return;
        Bytes input(static_cast<std::size_t>(2 * client.conn_type),
                    static_cast<std::uint8_t>(client.inputs_sent++));
        client.link->send(wire::GAME_DATA, {},
                          FieldWriter().u16(static_cast<std::uint16_t>(input.size())).raw(input));
    }

    // A game ends for a player when it has played its frames or nothing came for a while.
    void play(Client& client, SteadyClock::time_point now) {
        if (!client.playing) return;
        const bool done = client.packets_received * client.conn_type >= frames_per_game;
        if (!done && now - client.last_frame < std::chrono::seconds(5)) return;
        client.playing = false;
        client.link->send(wire::DROP_GAME);
        ++counts.games_dropped;
        client.next_action = now + pause(500, 3000);
    }

    void leave_room(Client& client) {
        client.in_room = client.owner = client.starting = client.playing = false;
        client.room = 0;
    }

    void act(std::size_t i, SteadyClock::time_point now) {
        Client& client = clients_[i];
        client.next_action = now + pause(1000, 5000);
        const auto roll = static_cast<unsigned>(random_() % 100);
        if (roll < 4) {
            client.link->send_quit("churn");
            ++counts.quits;
            client.link.reset();
            client.next_action = now + pause(200, 2000);
            return;
        }
        if (roll < 5) {
            // Gone without a word: the server times the session out.
            ++counts.vanished;
            client.link.reset();
            client.next_action = now + pause(200, 2000);
            return;
        }
        if (roll < 35) {
            const std::string line = client.name + " says " + std::to_string(roll);
            client.link->send(client.in_room && roll % 2 == 0 ? wire::GAME_CHAT
                                                              : wire::PARTYLINE_CHAT,
                              {}, FieldWriter().text(line));
            ++counts.chat_lines;
            return;
        }
        if (!client.in_room) {
            if (roll < 50) {
                client.link->send(wire::CREATE_GAME, {},
                                  FieldWriter().text("Room of " + client.name).text("").u32(0));
            } else if (roll < 85 && !rooms_.empty()) {
                auto room = rooms_.begin();
                std::advance(room, static_cast<long>(random_() % rooms_.size()));
                client.room = room->first;
                client.link->send(wire::JOIN_GAME, {},
                                  FieldWriter().u32(room->first).text("").u32(0).u16(0).u8(0));
            }
            return;
        }
        if (client.owner && roll < 70) {
            client.link->send(wire::START_GAME);
            ++counts.games_started;
            return;
        }
        if (roll >= 85) {
            client.link->send(wire::QUIT_GAME);
            leave_room(client);
        }
    }

    void browse(SteadyClock::time_point now) {
        for (auto it = browsers_.begin(); it != browsers_.end();) {
            const bool closed = it->link->poll();
            if (closed || now - it->since > std::chrono::seconds(5)) {
                if (closed) ++counts.pages;
                it = browsers_.erase(it);
            } else {
                ++it;
            }
        }
        if (browsers_.size() < most_browsers && now >= next_browser_) {
            next_browser_ = now + std::chrono::milliseconds(250);
            Browser browser{std::make_unique<BrowserClient>(port_), now};
            if (browser.link->connected()) {
                browser.link->send(random_() % 2 == 0 ? "GET /?page=status HTTP/1.0\r\n\r\n"
                                                      : "GET / HTTP/1.0\r\n\r\n");
                browsers_.push_back(std::move(browser));
            }
        }
    }

    const std::uint16_t port_;
    std::vector<Client> clients_;
    std::vector<Browser> browsers_;
    std::map<std::uint32_t, bool> rooms_; // rooms known to be open
    std::mt19937 random_{14};
    long serial_ = 0;
    SteadyClock::time_point next_browser_;
};

void print_figures(const char* when, const Figures& figures) {
    std::printf("%s: resident %ld kB, open handles %ld\n", when, figures.resident_kb,
                figures.handles);
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = std::clamp(argc > 1 ? std::atoi(argv[1]) : 30, 1, most_minutes);
    const int clients = std::clamp(argc > 2 ? std::atoi(argv[2]) : 300, 1, most_clients);
    // The server's log is kept only when asked for: an hour of churn writes a lot of it.
    std::ofstream log_file;
    if (argc > 3) log_file.open(argv[3], std::ios::binary);

    const std::uint16_t port = find_free_port();
    TempDir dir;
    dir.write_file("zembrola.ini", "[server]\r\nPort=" + std::to_string(port) +
                                       "\r\nPublic=0\r\nMaxUsers=" + std::to_string(2 * clients) +
                                       "\r\nMotdLine=Soak\r\n");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    std::this_thread::sleep_for(std::chrono::seconds(1)); // its start-up settles
    std::size_t log_bytes = 0;
    const auto take_log = [&] {
        const std::string output = server.take_output();
        log_bytes += output.size();
        if (log_file.is_open()) log_file << output << std::flush;
    };
    take_log();
    log_bytes = 0;
    const Figures empty = figures_of(server.pid(), port);
    std::printf("soak: %d clients for %d minutes against port %u\n", clients, minutes, port);
    print_figures("before any client", empty);

    Soak soak(port, clients);
    const auto run = [&](SteadyClock::duration length, bool churn, auto&& each_minute) {
        const auto start = SteadyClock::now();
        auto next_minute = start + std::chrono::minutes(1);
        for (long rounds = 0; rounds < 1'000'000'000L && SteadyClock::now() - start < length;
             ++rounds) {
            soak.round(churn);
            take_log();
            if (SteadyClock::now() >= next_minute) {
                next_minute += std::chrono::minutes(1);
                each_minute();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    // Everyone logs in first; the churn's figures are compared with this state.
    run(std::chrono::seconds(20), false, [] {});
    const Figures start = figures_of(server.pid(), port);
    std::printf("all in (%ld logged in): resident %ld kB, open handles %ld\n", soak.logged_in(),
                start.resident_kb, start.handles);

    int minute = 0;
    run(std::chrono::minutes(minutes), true, [&] {
        const Figures now = figures_of(server.pid(), port);
        const Counts& c = soak.counts;
        std::printf(
            "minute %3d: resident %ld kB, open handles %ld | logged in %ld, rooms %zu | "
            "logins %ld, quits %ld, vanished %ld, rooms made %ld, games started %ld, "
            "dropped %ld, chat %ld, pages %ld, stalled logins %ld, refused %ld, log %zu kB\n",
            ++minute, now.resident_kb, now.handles, soak.logged_in(), soak.rooms(), c.logins,
            c.quits, c.vanished, c.rooms_made, c.games_started, c.games_dropped, c.chat_lines,
            c.pages, c.stalled_logins, c.refused_logins, log_bytes / 1024);
        std::fflush(stdout);
    });
    // The churn stops and whoever left comes back, so that the end compares like with like.
    run(std::chrono::seconds(20), false, [] {});
    const Figures end = figures_of(server.pid(), port);
    std::printf("end of churn (%ld logged in): resident %ld kB, open handles %ld\n",
                soak.logged_in(), end.resident_kb, end.handles);

    // Everyone leaves; sessions of vanished clients end by their time-out. That is two
    // minutes for an Idle one, but a client that vanished while in a room is caught by the
    // next start of its game: the server resends to it for 24 x 10 s before it drops it to
    // Idle, whose two minutes then start afresh (and a ready one waits as long). The last
    // start can come at the end of the churn, so the wait covers that whole span.
    soak.leave_all();
    const auto leaving = SteadyClock::now();
    Figures after = figures_of(server.pid(), port);
    while (SteadyClock::now() - leaving < longest_silent_session && after.sessions != 0) {
        take_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after = figures_of(server.pid(), port);
    }
    // The pass that ended the last session finishes before the figures are taken.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after = figures_of(server.pid(), port);
    take_log();
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - leaving);
    std::printf("after everyone left (%lld s, %ld sessions left): resident %ld kB, open handles "
                "%ld\n",
                static_cast<long long>(waited.count()), after.sessions, after.resident_kb,
                after.handles);
    std::printf("start -> end of churn: resident %+ld kB, open handles %+ld\n",
                end.resident_kb - start.resident_kb, end.handles - start.handles);
    std::printf("before any client -> after everyone left: resident %+ld kB, open handles %+ld\n",
                after.resident_kb - empty.resident_kb, after.handles - empty.handles);
    server.send_signal(SIGTERM);
    (void)server.wait_exit();
    return 0;
}
