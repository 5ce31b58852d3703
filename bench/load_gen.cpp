// zembrola_load: many simulated emulator clients in one process, to size a machine for the
// server. Every client speaks the real protocol on a socket of its own (handshake, login
// with its ping probes, a game created or joined, start, ready, lock-step play at 60 frames
// a second) and every combined frame it receives is checked byte for byte against the
// lock-step rules. Against zembrola_floor (--floor) it skips what the floor does not do.
// Linux only (epoll, /proc); it talks to 127.0.0.1 and nothing else, and it ends after
// --seconds whatever happens.
#include "load/lockstep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola::load;

namespace {

constexpr int max_clients = 2000;
constexpr int max_seconds = 3600;
// With four tries this far apart, a client that gets no answer is given up about 8 seconds after
// its first hello.
constexpr std::int64_t hello_retry_us = 2'000'000;
constexpr int hello_tries = 4;
// Counted from the handshake reply, when the client enters the login state.
constexpr std::int64_t login_limit_us = 20'000'000;
constexpr std::int64_t keep_alive_us = 30'000'000;
// After the last input is sent, the loop keeps receiving for this long, so that packets still on
// their way are counted.
constexpr std::int64_t drain_us = 1'000'000;

const char* const help_text = R"(usage: zembrola_load [options] [-- COMMAND [ARGS...]]

Simulates emulator clients against a server on 127.0.0.1: each logs in (handshake, user
information, ping probes), the first of every group of --players creates a game, the
others join it, the owner starts it, all send READY_TO_PLAY and then play in lock step
at 60 frames a second until --seconds have passed since the start of the run. Every
combined frame received is compared byte for byte with what the lock-step rules say the
server must send that player, given what every player sent and its frame delay.

Options (defaults in brackets):
  --port N          the server's UDP port on 127.0.0.1 [27888]
  --clients N       simulated clients, a multiple of --players, at most 2000 [2]
  --players K       players per game, 1 to 8 [2]
  --conn-type C     connection type 1 to 6: frames per packet [1]
  --input-size B    bytes of one frame of input, 1 to 128 [2]
  --hold F          frames an input stays unchanged, so that packets repeat [4]
  --login-pace P    at most P clients in handshake and login at once [64]
  --seconds S       length of the whole run, logins included, 1 to 3600 [20]
  --pid PID         process whose CPU time and memory to report (see also COMMAND)
  --floor           drive zembrola_floor instead: no login, no games; each client
                    announces its game and slot, and plays once the game is complete
  --frame-delay D   frame delay the floor applies (the server computes its own) [1]
  -- COMMAND ...    start COMMAND (server or floor) first, measure it and end it at the
                    end of the run; its output is discarded

It prints the clients that got in and played, the packets delivered as a share of those
due, mismatched combined frames, the frame lag (from the sending of the last input a
combined frame needs to its arrival on the client's socket, as the kernel stamps it) as
p50, p99 and p99.9, over the whole run and once every client was in, and the measured
process's
CPU time per input packet and resident memory; then one line starting with RESULT for
scripts. Exit status 0 when the run completed (whatever it found), 2 on bad options, 1
when it could not run.
)";

struct Options {
    int port = 27888;
    int clients = 2;
    int players = 2;
    int conn_type = 1;
    int input_size = 2;
    int hold = 4;
    int pace = 64;
    int seconds = 20;
    // 0 means that no process is measured.
    long pid = 0;
    bool floor = false;
    int frame_delay = 1;
    std::vector<std::string> command;
};

// Prints the reason itself before it returns nothing, so the caller only has to choose the exit
// status.
std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    // target points into the local o, which lets one loop check and store all the plain number
    // options.
    struct Range {
        const char* name;
        int* target;
        int low;
        int high;
    };
    const Range ranges[] = {
        {"--port", &o.port, 1, 65535},
        {"--clients", &o.clients, 1, max_clients},
        {"--players", &o.players, 1, 8},
        {"--conn-type", &o.conn_type, 1, 6},
        {"--input-size", &o.input_size, 1, 128},
        {"--hold", &o.hold, 1, 1000000},
        {"--login-pace", &o.pace, 1, max_clients},
        {"--seconds", &o.seconds, 1, max_seconds},
        {"--frame-delay", &o.frame_delay, 0, 100},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // What follows belongs to the command, so its own options are not parsed here.
        if (arg == "--") {
            o.command.assign(argv + i + 1, argv + argc);
            if (o.command.empty()) {
                std::fprintf(stderr, "zembrola_load: -- needs a command\n");
                return std::nullopt;
            }
            break;
        }
        if (arg == "--floor") {
            o.floor = true;
            continue;
        }
        // The value is fetched before the name is looked up. When it is missing, numeric is false
        // and the option is turned down with its range message.
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        char* end = nullptr;
        const long number = value ? std::strtol(value, &end, 10) : 0;
        // The whole text has to be a number: "12x" stops at the x, and an empty value fails on
        // *value.
        const bool numeric = value && *value && *end == 0;
        bool known = false;
        for (const Range& range : ranges) {
            if (arg != range.name) continue;
            known = true;
            if (!numeric || number < range.low || number > range.high) {
                std::fprintf(stderr, "zembrola_load: %s takes a number from %d to %d\n", range.name,
                             range.low, range.high);
                return std::nullopt;
            }
            *range.target = static_cast<int>(number);
        }
        // Kept out of the table because a process id is stored as a long and has no upper limit
        // here.
        if (arg == "--pid") {
            known = true;
            if (!numeric || number <= 0) {
                std::fprintf(stderr, "zembrola_load: --pid takes a process id\n");
                return std::nullopt;
            }
            o.pid = number;
        }
        if (!known) {
            std::fprintf(stderr, "zembrola_load: unknown option %s (see --help)\n", arg.c_str());
            return std::nullopt;
        }
    }
    // A remainder would leave a game that cannot fill up: 5 clients with 2 players leave one
    // alone.
    if (o.clients % o.players != 0) {
        std::fprintf(stderr, "zembrola_load: --clients must be a multiple of --players\n");
        return std::nullopt;
    }
    if (o.input_size * o.players > 1024) {
        std::fprintf(stderr, "zembrola_load: --input-size x --players must stay within 1024\n");
        return std::nullopt;
    }
    return o;
}

using SteadyClock = std::chrono::steady_clock;

// Set before main runs. All times in this program count from here, the end of the run included.
const SteadyClock::time_point run_start = SteadyClock::now();

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - run_start)
        .count();
}

// Where the steady clock of now_us() stood when the wall clock read zero: the kernel stamps
// arrivals by the wall clock.
std::int64_t wall_offset_us() {
    // Taken once and then reused, so every stamp is converted by the same amount. If the wall
    // clock shows 1000 s when now_us() stands at 2 s, the offset is 998 s, and a stamp of 1003 s
    // becomes 5 s.
    static const std::int64_t offset = [] {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const std::int64_t steady_now = now_us();
        return static_cast<std::int64_t>(wall.tv_sec) * 1'000'000 + wall.tv_nsec / 1000 -
               steady_now;
    }();
    return offset;
}

std::int64_t steady_us_of(const timespec& wall) {
    return static_cast<std::int64_t>(wall.tv_sec) * 1'000'000 + wall.tv_nsec / 1000 -
           wall_offset_us();
}

// ---- the measured process ----

struct Usage {
    // Stays false when the process cannot be read; report() then prints no figures for it.
    bool valid = false;
    double cpu_seconds = 0;
    long resident_kb = 0;
    long peak_kb = 0;
};

// Reads three places under /proc: stat for CPU time in ticks, each thread's schedstat for a finer
// count, and status for memory. A pid of 0 or one that does not exist gives an invalid result, not
// an error.
Usage read_usage(long pid) {
    Usage usage;
    if (pid <= 0) return usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return usage;
    // The name in parentheses may itself hold spaces or parentheses, so the last closing one is
    // the only sure place to count fields from.
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return usage;
    // Fields after the name: state is field 3, utime 14 and stime 15.
    const char* cursor = line.c_str() + close_paren + 2;
    unsigned long long utime = 0, stime = 0;
    // The state in field 3 is a letter, which strtoull reads as 0. That does no harm, as only
    // fields 14 and 15 are kept.
    for (int field = 3; field <= 15 && *cursor; ++field) {
        char* next = nullptr;
        const unsigned long long value = std::strtoull(cursor, &next, 10);
        if (field == 14) utime = value;
        if (field == 15) stime = value;
        cursor = std::strchr(cursor, ' ');
        if (!cursor) break;
        ++cursor;
    }
    // Ticks divided by ticks per second: 250 ticks at 100 a second are 2.5 s.
    usage.cpu_seconds =
        static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    // The scheduler's own count is in nanoseconds where the one above is in clock ticks;
    // short runs of an idle floor need the finer one.
    std::error_code error;
    double scheduled_seconds = 0;
    bool scheduled = false;
    // The form with an error code gives an empty loop instead of an exception when the directory
    // cannot be opened.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long on_cpu_ns = 0;
        if (schedstat >> on_cpu_ns) {
            scheduled_seconds += static_cast<double>(on_cpu_ns) * 1e-9;
            scheduled = true;
        }
    }
    // The tick count stays in place when no thread's schedstat could be read.
    if (scheduled) usage.cpu_seconds = scheduled_seconds;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The kernel gives both values in kB: VmRSS is what is resident now and VmHWM the highest it
    // has been.
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) usage.resident_kb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) usage.peak_kb = std::atol(line.c_str() + 6);
    }
    usage.valid = true;
    return usage;
}

// Returns the child's pid, or -1 when fork fails. A command that cannot be executed is not noticed
// here, as its child simply ends with status 127.
long start_command(const std::vector<std::string>& command) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            // Output and errors both go to /dev/null, so the command's text does not mix with the
            // report and its RESULT line.
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        std::vector<char*> args;
        // execvp wants pointers to non-const characters. They point into command, which outlives
        // the call, and the list has to end with a null pointer.
        for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from its parent;
        // exit would run and flush them a second time.
        _exit(127);
    }
    return pid;
}

// Asks with SIGTERM first and allows 50 x 100 ms = 5 s, so the process can shut down in its own
// way before it is killed.
void end_command(long pid) {
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int waited = 0; waited < 50; ++waited) {
        // 0 means that the child is still running. Its pid means that it has ended and been
        // reaped, and -1 that there is nothing to wait for, so both end the wait.
        if (waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
    waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

// ---- lag histogram: 10 us steps up to one second, then 1 ms steps up to a minute ----

class Histogram {
public:
    // 12,345 us falls in bucket 1234, and 1,500,000 us in bucket 100,000 + 500 = 100,500. Negative
    // values count as 0, and those of a minute or more share the last bucket.
    void add(std::int64_t value_us) {
        const std::int64_t bucket =
            value_us < fine_limit_us
                ? std::max<std::int64_t>(value_us, 0) / 10
                : fine_buckets + std::min(value_us - fine_limit_us, coarse_limit_us) / 1000;
        ++counts_[static_cast<std::size_t>(std::min<std::int64_t>(bucket, buckets - 1))];
        ++total_;
    }
    std::uint64_t total() const { return total_; }
    // The upper edge of the bucket that holds the given share, in milliseconds.
    double percentile_ms(double share) const {
        // Without samples the answer is 0, so a run in which nobody played still prints a full
        // report.
        if (total_ == 0) return 0;
        // The rank, counted from 1, of the sample to find: for 100 samples and a share of 0.99,
        // 0.99 x 99 = 98.01 is cut to 98 and makes the 99th.
        const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(total_ - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen < wanted) continue;
            // Bucket 1234 gives edge 1235 and so 12.35 ms; bucket 100,500 gives 1000 + 501 = 1501
            // ms.
            const auto edge = static_cast<std::int64_t>(i) + 1;
            return edge <= fine_buckets ? static_cast<double>(edge) * 0.01
                                        : 1000.0 + static_cast<double>(edge - fine_buckets);
        }
        return static_cast<double>(fine_limit_us + coarse_limit_us) / 1000.0;
    }

private:
    static constexpr std::int64_t fine_limit_us = 1'000'000;
    static constexpr std::int64_t fine_buckets = fine_limit_us / 10;
    static constexpr std::int64_t coarse_limit_us = 59'000'000;
    // The extra bucket takes the values at the upper limit and beyond it.
    static constexpr std::int64_t buckets = fine_buckets + coarse_limit_us / 1000 + 1;
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(buckets, 0);
    std::uint64_t total_ = 0;
};

// ---- clients ----

enum class State { waiting, hello, login, idle, in_game, netsync, playing, failed };

struct Group;

// One simulated player. Against the server it goes through waiting, hello, login, idle, in_game,
// netsync and playing; against the floor it goes from hello straight to netsync. A client that
// ends up in failed is not started again.
struct Client {
    int fd = -1;
    int index = 0;
    State state = State::waiting;
    std::int64_t state_since = 0;
    std::int64_t hello_sent_at = 0;
    int hellos = 0;
    // 0 until the handshake reply names the port, and receive() uses that to turn away earlier
    // session traffic.
    std::uint16_t session_port = 0;
    BundleSender out;
    BundleReceiver in;
    // Not owned: Load holds clients and groups behind unique_ptr, so these addresses hold while
    // its vectors grow.
    Group* group = nullptr;
    int slot = -1; // 0-based player position in the game once known
    // The zero point of this client's send schedule, set when READY_TO_PLAY arrives.
    std::int64_t play_since = 0;
    std::int64_t next_keep_alive = 0;
    std::string name;
};

// What the players of one game share directly because they live in one process: the owner's client
// learns the game id, and the others join with it.
struct Group {
    std::vector<Client*> members; // in the order of the clients; members[0] owns the game
    bool game_known = false;
    std::uint32_t game_id = 0;
    int joins_seen = 0;
    // Counts the members that have their slot and delay. When it reaches the number of players,
    // the checker can be built.
    int starts_seen = 0;
    std::vector<GameChecker::Player> players; // by slot
    // Null until every slot is known, so code that reads it for a group has to test for that or be
    // in the playing state.
    std::unique_ptr<GameChecker> checker;
    // Once set, it stays set and stops both sending and checking for the whole group.
    bool broken = false;
};

// Runs all clients on one thread, so nothing here is locked. open() has to succeed before run(),
// and report() reads the counters that run() leaves behind.
class Load {
public:
    explicit Load(const Options& options) : o_(options) {
        pattern_.frame_size = o_.input_size;
        pattern_.hold = o_.hold;
        // A packet holds conn_type frames and so goes out that much less often: 16,666 us apart
        // for type 1 and 50,000 us for type 3.
        packet_interval_us_ = static_cast<std::int64_t>(o_.conn_type) * 1'000'000 / 60;
    }
    bool open();
    void run();
    int report(const Usage& before, const Usage& after, double own_cpu_seconds);
    std::int64_t sending_ends_at() const {
        return static_cast<std::int64_t>(o_.seconds) * 1'000'000;
    }

private:
    void start_next_clients(std::int64_t now);
    void send_message(Client& c, std::uint8_t type, std::string_view name, const Bytes& payload);
    void send_hello(Client& c, std::int64_t now);
    void set_state(Client& c, State state, std::int64_t now);
    void login_over(Client& c, bool got_in, std::int64_t now);
    void receive(Client& c);
    void handle_handshake_reply(Client& c, std::string_view reply);
    void handle_message(Client& c, const FrameView& message, std::int64_t now);
    void join_if_ready(Client& c);
    void timers(std::int64_t now);

    Options o_;
    InputPattern pattern_;
    std::int64_t packet_interval_us_ = 0;
    int epoll_fd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::unique_ptr<Group>> groups_;
    int next_to_start_ = 0;
    // Clients in hello or login. start_next_clients adds one and login_over takes it away, so each
    // started client must pass through login_over once, or the pace limit loses a place.
    int in_login_ = 0;
    int got_in_ = 0;
    int playing_ = 0;
    std::uint64_t packets_sent_ = 0;
    std::uint64_t drops_seen_ = 0;
    int refused_ = 0;
    std::uint64_t malformed_ = 0;
    // Scratch space for the lags of one message; handle_message empties it after use.
    std::vector<std::int64_t> lags_;
    Histogram lag_histogram_;
    Histogram settled_lag_histogram_; // frames that arrived once no login was under way
    std::uint8_t buffer_[65536];
};

// Gives each client a bound, non-blocking socket under one epoll instance, then cuts the clients
// into games. It returns false at the first failure.
bool Load::open() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return false;
    for (int i = 0; i < o_.clients; ++i) {
        auto c = std::make_unique<Client>();
        c->index = i;
        c->name = "load" + std::to_string(i);
        c->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->fd < 0) {
            std::fprintf(stderr, "zembrola_load: socket %d: %s\n", i, std::strerror(errno));
            return false;
        }
        // Each client on an address of its own in 127.1.0.0/16, as players are: the server
        // caps the logins in flight from one address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7F010000u | static_cast<std::uint32_t>(i / 250) << 8 |
                                      static_cast<std::uint32_t>(i % 250 + 1));
        if (bind(c->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        const int on = 1;
        (void)setsockopt(c->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        epoll_event event{};
        event.events = EPOLLIN;
        // The event carries the index into clients_, which run() uses to find the client. It is
        // right because clients are appended in this same order.
        event.data.u64 = static_cast<std::uint64_t>(i);
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &event) != 0) return false;
        clients_.push_back(std::move(c));
    }
    // Members are neighbours in client order: with 4 players, group 2 holds clients 8 to 11. The
    // first of them creates the game.
    for (int g = 0; g < o_.clients / o_.players; ++g) {
        auto group = std::make_unique<Group>();
        for (int s = 0; s < o_.players; ++s) {
            Client* member = clients_[static_cast<std::size_t>(g * o_.players + s)].get();
            member->group = group.get();
            group->members.push_back(member);
        }
        group->players.resize(static_cast<std::size_t>(o_.players));
        if (o_.floor) {
            // The floor takes the slots and the delay as they are announced.
            for (int s = 0; s < o_.players; ++s) {
                group->members[static_cast<std::size_t>(s)]->slot = s;
                group->players[static_cast<std::size_t>(s)] = {
                    static_cast<std::uint32_t>(g * o_.players + s), o_.conn_type, o_.frame_delay};
            }
            // In floor mode the slots and delays are settled here, so the checker exists before
            // the first handshake and no START_GAME is needed.
            group->checker = std::make_unique<GameChecker>(pattern_, group->players);
            group->game_id = static_cast<std::uint32_t>(g);
        }
        groups_.push_back(std::move(group));
    }
    return true;
}

void Load::set_state(Client& c, State state, std::int64_t now) {
    c.state = state;
    c.state_since = now;
}

// Needs session_port to be set. A failed send is ignored, because the message travels again in the
// next two bundles.
void Load::send_message(Client& c, std::uint8_t type, std::string_view name, const Bytes& payload) {
    const Bytes& datagram = c.out.add(encode_frame(type, name, payload));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(c.session_port);
    (void)sendto(c.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
}

// The hello is plain text with its zero, outside the numbered bundles, and goes to the main port.
// It may go out several times, so the time and the number of tries are kept for timers().
void Load::send_hello(Client& c, std::int64_t now) {
    std::string text = "HELLO0.83";
    // The floor learns the whole set-up from this line: "FLOOR 3 2 1 1 1" stands for game 3, 2
    // players, slot 1, delay 1 and connection type 1.
    if (o_.floor)
        text = "FLOOR " + std::to_string(c.group->game_id) + " " + std::to_string(o_.players) +
               " " + std::to_string(c.slot) + " " + std::to_string(o_.frame_delay) + " " +
               std::to_string(o_.conn_type);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(o_.port));
    (void)sendto(c.fd, text.c_str(), text.size() + 1, 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    c.hello_sent_at = now;
    ++c.hellos;
}

// Fills the free login places, so ending one login lets the next client start. No client starts
// once the sending time is over.
void Load::start_next_clients(std::int64_t now) {
    while (in_login_ < o_.pace && next_to_start_ < o_.clients && now < sending_ends_at()) {
        Client& c = *clients_[static_cast<std::size_t>(next_to_start_++)];
        ++in_login_;
        set_state(c, State::hello, now);
        send_hello(c, now);
    }
}

// Frees the client's place in the login limit. On failure it also sets the final state; on success
// the caller has to set the next one.
void Load::login_over(Client& c, bool got_in, std::int64_t now) {
    --in_login_;
    if (!got_in) {
        set_state(c, State::failed, now);
        return;
    }
    ++got_in_;
    c.next_keep_alive = now + keep_alive_us;
}

// Called both when a client gets in and when the game id becomes known, since either may come
// last. The change to in_game keeps a second call from joining twice.
void Load::join_if_ready(Client& c) {
    Group& g = *c.group;
    if (c.state != State::idle || !g.game_known || &c == g.members[0]) return;
    send_message(c, wire::JOIN_GAME, {},
                 Payload().u32(g.game_id).text("").u32(0).u16(0).u8(0).bytes());
    set_state(c, State::in_game, now_us());
}

void Load::handle_handshake_reply(Client& c, std::string_view reply) {
    const std::int64_t now = now_us();
    // A hello that was repeated can be answered twice, and the later answer finds the client
    // already past this state.
    if (c.state != State::hello) return;
    if (reply.rfind("HELLOD00D", 0) != 0) {
        ++refused_; // "TOO" (full), "VER" or anything else
        login_over(c, false, now);
        return;
    }
    // The port follows the 9 characters of the greeting: "HELLOD00D27900" gives 27900. The copy
    // supplies the ending zero that strtol needs and a string_view lacks.
    const long port = std::strtol(std::string(reply.substr(9)).c_str(), nullptr, 10);
    if (port <= 0 || port > 65535) {
        login_over(c, false, now);
        return;
    }
    c.session_port = static_cast<std::uint16_t>(port);
    // The floor has no login, so a port is all it takes to get in; the client now waits for
    // READY_TO_PLAY.
    if (o_.floor) {
        login_over(c, true, now);
        set_state(c, State::netsync, now);
        return;
    }
    set_state(c, State::login, now);
    send_message(
        c, wire::USER_INFO, c.name,
        Payload().text("zembrola_load").u8(static_cast<std::uint8_t>(o_.conn_type)).bytes());
}

// Moves a client along according to its state, and mostly ignores messages that do not fit that
// state. now is the time of arrival, which the lag figures depend on.
void Load::handle_message(Client& c, const FrameView& message, std::int64_t now) {
    Group& g = *c.group;
    Fields fields(message.payload);
    switch (message.type) {
    case wire::PING_PROBE:
        if (c.state == State::login) send_message(c, wire::PING_REPLY, {}, {});
        break;
    // This is the sign that the login is complete. The owner goes on to create the game, while the
    // others join at once if its id is known already.
    case wire::SERVER_STATUS:
        if (c.state != State::login) break;
        login_over(c, true, now);
        set_state(c, State::idle, now);
        if (&c == g.members[0]) {
            send_message(c, wire::CREATE_GAME, {},
                         Payload().text(c.name + " game").text("zembrola_load").u32(0).bytes());
            set_state(c, State::in_game, now);
        } else {
            join_if_ready(c);
        }
        break;
    case wire::LOGIN_REFUSED:
        if (c.state != State::login) break;
        ++refused_;
        login_over(c, false, now);
        break;
    case wire::CREATE_GAME:
        // Every user hears of every new game; the owner takes the id from its own.
        if (&c == g.members[0] && !g.game_known && message.name == c.name) {
            (void)fields.text();
            (void)fields.text();
            // The id comes after two texts, which have to be read first to move the position past
            // them.
            g.game_id = fields.u32();
            g.game_known = true;
            // Members that are idle already join now; those still logging in join on their own
            // SERVER_STATUS.
            for (Client* member : g.members) join_if_ready(*member);
        }
        break;
    case wire::JOIN_GAME:
        // The order of the tests matters: the count goes up only for notices about this game. It
        // has to reach the full number of players, so the owner's own join is counted too.
        if (&c == g.members[0] && g.game_known && fields.u32() == g.game_id &&
            ++g.joins_seen == o_.players)
            send_message(c, wire::START_GAME, {}, {});
        break;
    case wire::QUIT_GAME:
        // A refused join comes back to the joiner alone; a leave during play breaks the game.
        if (c.state == State::in_game && &c != g.members[0] && message.name == c.name)
            set_state(c, State::failed, now);
        if (c.state == State::playing) g.broken = true;
        break;
    case wire::START_GAME: {
        // Only the first START_GAME counts, as the state then changes to netsync.
        if (c.state != State::in_game || g.checker) break;
        const int delay = fields.u16();
        const int number = fields.u8();
        const int count = fields.u8();
        // number is used as an index below, so it is checked against the size of the game first.
        if (count != o_.players || number < 1 || number > count) {
            g.broken = true;
            break;
        }
        // Players count from 1 on the wire and from 0 in the checker.
        c.slot = number - 1;
        // The client's index serves as its input key, which gives every player a pattern of its
        // own. The delay is the one announced to this client.
        g.players[static_cast<std::size_t>(c.slot)] = {static_cast<std::uint32_t>(c.index),
                                                       o_.conn_type, delay};
        set_state(c, State::netsync, now);
        send_message(c, wire::READY_TO_PLAY, {}, {});
        // The checker needs the delays of all slots to place a frame, so the last member to hear
        // of the start creates it.
        if (++g.starts_seen == o_.players)
            g.checker = std::make_unique<GameChecker>(pattern_, g.players);
        break;
    }
    case wire::READY_TO_PLAY:
        // Without the checker there would be nothing to number the client's input by, so play
        // cannot begin before it exists.
        if (c.state != State::netsync || !g.checker) break;
        set_state(c, State::playing, now);
        c.play_since = now;
        ++playing_;
        break;
    case wire::GAME_DATA:
    case wire::GAME_CACHE:
        if (c.state != State::playing || !g.checker || g.broken) break;
        if (message.type == wire::GAME_DATA)
            g.checker->received_data(c.slot, message.payload, now, lags_);
        else
            g.checker->received_cache(c.slot, message.payload, now, lags_);
        for (const std::int64_t lag : lags_) {
            lag_histogram_.add(lag);
            // Counts only when every client has been started and none is in handshake or login,
            // which keeps the cost of logins out of the settled figures.
            if (in_login_ == 0 && next_to_start_ == o_.clients) settled_lag_histogram_.add(lag);
        }
        lags_.clear();
        break;
    case wire::DROP_GAME:
        if (c.state == State::playing) {
            g.broken = true;
            ++drops_seen_;
        }
        break;
    default:
        break;
    }
}

void Load::receive(Client& c) {
    // One datagram a readiness report: the wait is level-triggered and reports the socket
    // again while anything is left, and a second read would mostly find nothing.
    sockaddr_in from{};
    // Room for one timestamp message. The alignment is needed because the kernel's headers are
    // read from it in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec vector{buffer_, sizeof buffer_};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(c.fd, &header, 0);
    // Nothing to read or a socket error: the client carries on, and its timers deal with a server
    // that stays silent.
    if (got < 0) return;
    // The frame lag ends when the datagram reached the client's socket, which the kernel
    // stamps, not when this loop came round to reading it.
    std::int64_t now = now_us();
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part))
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
            // Taking the earlier time keeps a stamp that converts to slightly ahead of our clock
            // from adding to the lag. Read at 5,000 us and stamped 4,700 us, the datagram counts
            // as arrived at 4,700.
            now = std::min(now, steady_us_of(stamp));
        }
    const auto bytes = std::span<const std::uint8_t>(buffer_, static_cast<std::size_t>(got));
    const std::uint16_t port = ntohs(from.sin_port);
    // The sender's port tells the two kinds of traffic apart: handshake text comes from the main
    // port and bundles from the session port. The reply may lack its zero, so its length is
    // bounded by what arrived.
    if (port == o_.port) {
        const auto* text = reinterpret_cast<const char*>(buffer_);
        handle_handshake_reply(c, std::string_view(text, strnlen(text, bytes.size())));
        return;
    }
    if (port != c.session_port || c.session_port == 0) return;
    // One datagram can release several messages, and all of them get the same arrival time. A
    // broken bundle and a frame that cannot be decoded are counted alike.
    if (!c.in.feed(bytes, [&](std::span<const std::uint8_t> frame) {
            FrameView message;
            if (decode_frame(frame, message))
                handle_message(c, message, now);
            else
                ++malformed_;
        }))
        ++malformed_;
}

// Runs once in each round of the loop and does what time alone brings about: repeated hellos,
// abandoned logins, input packets and keep-alives.
void Load::timers(std::int64_t now) {
    const bool sending = now < sending_ends_at();
    for (auto& owned : clients_) {
        Client& c = *owned;
        switch (c.state) {
        case State::hello:
            if (now - c.hello_sent_at < hello_retry_us) break;
            if (c.hellos < hello_tries)
                send_hello(c, now);
            else
                login_over(c, false, now);
            break;
        case State::login:
            if (now - c.state_since > login_limit_us) login_over(c, false, now);
            break;
        case State::playing: {
            Group& g = *c.group;
            // Each packet is due at a fixed distance from play_since: with 3 sent at 16,666 us,
            // the next is due after 49,998 us. A late round therefore does not shift the schedule,
            // and the loop sends all packets that have come due meanwhile.
            while (sending && !g.broken &&
                   c.play_since + static_cast<std::int64_t>(g.checker->packets_sent(c.slot)) *
                                      packet_interval_us_ <=
                       now) {
                const Bytes input = g.checker->next_packet(c.slot);
                // Read before the send, so the time the send takes is part of the lag.
                const std::int64_t sent_at = now_us();
                send_message(
                    c, wire::GAME_DATA, {},
                    Payload().u16(static_cast<std::uint16_t>(input.size())).raw(input).bytes());
                // Has to follow next_packet, and it also ends the loop above, whose condition
                // reads the count raised here.
                g.checker->sent(c.slot, sent_at);
                ++packets_sent_;
            }
            break;
        }
        case State::idle:
        case State::in_game:
            // Playing clients need none of this, as their input keeps the connection busy.
            if (!o_.floor && now >= c.next_keep_alive) {
                send_message(c, wire::KEEP_ALIVE, {}, {});
                c.next_keep_alive = now + keep_alive_us;
            }
            break;
        default:
            break;
        }
    }
}

// Each round starts clients, runs the timers and then reads what has arrived. The loop ends by the
// clock alone, one drain period after sending stops.
void Load::run() {
    epoll_event events[256];
    const std::int64_t end = sending_ends_at() + drain_us;
    for (std::int64_t now = now_us(); now < end; now = now_us()) {
        start_next_clients(now);
        timers(now);
        // Waiting 1 ms at most bounds how late the timers can run when nothing arrives. On an
        // error the result is negative and the loop below does nothing.
        const int ready = epoll_wait(epoll_fd_, events, 256, 1);
        for (int i = 0; i < ready; ++i)
            receive(*clients_[static_cast<std::size_t>(events[i].data.u64)]);
    }
}

// Adds up what the checkers know and prints it twice, once for people and once as the RESULT line.
// before and after are readings of the measured process around the run, and their difference is
// its CPU time.
int Load::report(const Usage& before, const Usage& after, double own_cpu_seconds) {
    std::uint64_t due = 0, received = 0, mismatches = 0, broken = 0;
    for (const auto& g : groups_) {
        if (g->broken) ++broken;
        if (!g->checker) continue;
        mismatches += g->checker->mismatches();
        for (Client* member : g->members) {
            // Clients that did not get as far as playing are left out of the share delivered; they
            // show up in the counts of those that got in and played.
            if (member->state != State::playing || member->slot < 0) continue;
            const std::uint64_t member_due = g->checker->packets_due(member->slot);
            due += member_due;
            // Capped for each player, so that surplus packets to one cannot hide what another is
            // missing.
            received += std::min(member_due, g->checker->packets_received(member->slot));
        }
    }
    const double delivered =
        due ? 100.0 * static_cast<double>(received) / static_cast<double>(due) : 0;
    std::printf(
        "zembrola_load: %d clients, %d per game, connection type %d, %d-byte input, %d s, %s\n",
        o_.clients, o_.players, o_.conn_type, o_.input_size, o_.seconds,
        o_.floor ? "floor" : "server");
    std::printf("  clients that got in   %d / %d (%d playing, %d refused)\n", got_in_, o_.clients,
                playing_, refused_);
    std::printf("  input packets sent    %" PRIu64 "\n", packets_sent_);
    std::printf("  delivered             %.3f %% (%" PRIu64 " of %" PRIu64 " packets due)\n",
                delivered, received, due);
    std::printf("  mismatched frames     %" PRIu64 "\n", mismatches);
    std::printf("  games broken by drops %" PRIu64 " (%" PRIu64 " drops heard), %" PRIu64
                " malformed datagrams\n",
                broken, drops_seen_, malformed_);
    const double p50 = lag_histogram_.percentile_ms(0.5), p99 = lag_histogram_.percentile_ms(0.99),
                 p999 = lag_histogram_.percentile_ms(0.999);
    std::printf("  frame lag             p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms (%" PRIu64
                " frames)\n",
                p50, p99, p999, lag_histogram_.total());
    std::printf(
        "  ... once all were in  p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms (%" PRIu64 " frames)\n",
        settled_lag_histogram_.percentile_ms(0.5), settled_lag_histogram_.percentile_ms(0.99),
        settled_lag_histogram_.percentile_ms(0.999), settled_lag_histogram_.total());
    double cpu_us_per_input = 0;
    if (before.valid && after.valid) {
        // Kept at 0 or above, because the sum over threads can shrink when a thread ends between
        // the two readings.
        const double cpu = std::max(0.0, after.cpu_seconds - before.cpu_seconds);
        cpu_us_per_input = packets_sent_ ? cpu * 1e6 / static_cast<double>(packets_sent_) : 0;
        std::printf(
            "  measured process      %.2f s CPU, %.2f us per input packet; resident %.1f MB "
            "(peak %.1f MB)\n",
            cpu, cpu_us_per_input, static_cast<double>(after.resident_kb) / 1024.0,
            static_cast<double>(after.peak_kb) / 1024.0);
    } else {
        std::printf("  measured process      none (give --pid or a command after --)\n");
    }
    // When this figure nears the run's length, the generator itself sets the pace.
    std::printf("  load generator        %.2f s CPU\n", own_cpu_seconds);
    // Scripts read this line, so its keys and their order are part of the interface. The values
    // repeat the figures above, with broken counting games and not messages.
    std::printf("RESULT clients=%d got_in=%d refused=%d playing=%d sent=%" PRIu64 " due=%" PRIu64
                " received=%" PRIu64 " delivered=%.3f mismatches=%" PRIu64 " broken=%" PRIu64
                " p50_ms=%.2f p99_ms=%.2f p999_ms=%.2f settled_p99_ms=%.2f cpu_us_per_input=%.3f "
                "rss_kb=%ld "
                "generator_cpu_s=%.2f\n",
                o_.clients, got_in_, refused_, playing_, packets_sent_, due, received, delivered,
                mismatches, broken, p50, p99, p999, settled_lag_histogram_.percentile_ms(0.99),
                cpu_us_per_input, after.resident_kb, own_cpu_seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Looks for a request for help before any option is checked, so it works beside bad options
    // too. It stops at "--", since a --help after that is the command's.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        }
    const auto options = parse_options(argc, argv);
    if (!options) return 2;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // One socket for each client and 64 spare descriptors: 2000 clients ask for 2064. The soft
        // limit can be raised only as far as the hard one, and if that falls short, open() reports
        // the failure.
        const rlim_t wanted = static_cast<rlim_t>(options->clients) + 64;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            (void)setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    (void)wall_offset_us();
    long pid = options->pid;
    long started = 0;
    if (!options->command.empty()) {
        started = start_command(options->command);
        if (started <= 0) {
            std::fprintf(stderr, "zembrola_load: cannot start %s\n", options->command[0].c_str());
            return 1;
        }
        // A command started here takes precedence over --pid.
        pid = started;
        // Give it a moment to bind; a slow start only costs a handshake retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto load = std::make_unique<Load>(*options);
    if (!load->open()) {
        std::fprintf(stderr, "zembrola_load: cannot open %d sockets: %s\n", options->clients,
                     std::strerror(errno));
        // The child has to be ended on this path as well, or it would go on running after we exit.
        if (started > 0) end_command(started);
        return 1;
    }
    const Usage before = read_usage(pid);
    // The generator measures itself too, to show whether it was the bottleneck.
    const Usage own_before = read_usage(static_cast<long>(getpid()));
    if (pid > 0 && !before.valid)
        std::fprintf(stderr, "zembrola_load: no process %ld to measure\n", pid);
    load->run();
    // Read while the process is still alive: the command is ended only after the report, as its
    // entries under /proc go away with it.
    const Usage after = read_usage(pid);
    const Usage own_after = read_usage(static_cast<long>(getpid()));
    const int status = load->report(before, after, own_after.cpu_seconds - own_before.cpu_seconds);
    if (started > 0) end_command(started);
    return status;
}
