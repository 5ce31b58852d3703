// Prints how long a logged-in user waits for PONG after PING, and how long the loop's passes
// take, while the web side is under attack. Two attacks, one after the other:
// - flood: 33 browsers (one more than the page has slots) send a request line and then
//   one-byte header lines without end, reconnecting whenever the server closes them, and
//   the master list answers the announcement with a status line and then endless header
//   lines. Also prints what the server keeps of those headers at most.
// - held lines: 32 browsers from four loopback addresses each send 8,191 bytes of a request
//   line without its end once, then hold them, reconnecting only when closed.
// Figures only; it never fails on time. Everything travels over loopback, bounded in count
// and in time.
#include "support/test_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int browser_count = StatusPage::slot_count + 1;
constexpr int held_count = StatusPage::slot_count;
constexpr int held_addresses = 4;
constexpr std::size_t held_line_bytes = HttpdSession::request_line_limit;
constexpr int idle_samples = 200;
constexpr int attack_samples = 2000;
constexpr auto idle_limit = std::chrono::seconds(4);
constexpr auto warm_up = std::chrono::milliseconds(500);
constexpr auto attack_limit = std::chrono::seconds(8);
constexpr auto whole_limit = std::chrono::seconds(20);
constexpr int reply_limit_ms = 2000;
constexpr int reconnect_limit = 200000;

double ms_since(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::string header_lines(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "a\n";
    return lines;
}

// A head sent once, then a tail sent over and over: what one attacking connection sends.
struct Feed {
    const std::string* head;
    const std::string* tail;
    std::size_t offset = 0;
    bool in_head = true;
};

// Sends what the socket takes now. False once the connection is gone; `moved` counts bytes.
bool send_some(platform::SocketHandle handle, Feed& feed, std::uint64_t& moved) {
    const std::string& bytes = feed.in_head ? *feed.head : *feed.tail;
    if (bytes.empty()) return true;
    const platform::IoResult r =
        platform::tcp_send(handle, bytes.data() + feed.offset, bytes.size() - feed.offset);
    if (r.status != platform::IoStatus::ok) return r.status == platform::IoStatus::would_block;
    moved += r.bytes;
    feed.offset += r.bytes;
    if (feed.offset == bytes.size()) {
        feed.offset = 0;
        feed.in_head = false;
    }
    return true;
}

// Reads and drops what is waiting; false once the peer closed or the connection failed.
bool drain(platform::SocketHandle handle) {
    char buffer[4096];
    for (int i = 0; i < 16; ++i) {
        const platform::IoResult r = platform::tcp_receive(handle, buffer, sizeof buffer);
        if (r.status == platform::IoStatus::would_block) return true;
        if (r.status != platform::IoStatus::ok) return false;
    }
    return true;
}

// A master list on 127.0.0.1 that answers every connection with "200 OK" and then header
// lines until the client goes away or the bench ends. One connection at a time.
class HostileMasterList {
public:
    HostileMasterList() {
        listener_.reset(platform::tcp_create());
        if (!listener_ ||
            !platform::tcp_bind_listen(listener_.get(),
                                       platform::NetAddress::from_ipv4(127, 0, 0, 1, 0), 4) ||
            !platform::socket_set_nonblocking(listener_.get()))
            return;
        port_ = platform::socket_local_port(listener_.get());
        thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
    }
    bool listening() const { return port_ > 0; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_.load(); }
    std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve(const std::stop_token& stop) {
        const std::string status = "HTTP/1.0 200 OK\r\n";
        const std::string lines = header_lines(2048);
        const auto end = SteadyClock::now() + whole_limit;
        while (!stop.stop_requested() && SteadyClock::now() < end) {
            const std::array<platform::SocketHandle, 1> handles{listener_.get()};
            std::array<std::uint8_t, 1> ready{};
            if (platform::wait_readable(handles, ready, 20) <= 0) continue;
            platform::UniqueSocket connection(platform::tcp_accept(listener_.get(), nullptr));
            if (!connection || !platform::socket_set_nonblocking(connection.get())) continue;
            ++connections_;
            Feed feed{&status, &lines};
            std::uint64_t sent = 0;
            bool open = true;
            while (open && !stop.stop_requested() && SteadyClock::now() < end) {
                const std::uint64_t before = sent;
                open = send_some(connection.get(), feed, sent) && drain(connection.get());
                if (sent == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bytes_sent_ += sent;
        }
    }

    platform::UniqueSocket listener_;
    int port_ = -1;
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::jthread thread_;
};

// Browsers that send a head once and then a tail over and over (an empty tail: nothing
// more); a closed one reconnects. Browser i comes from 127.0.0.(1 + i % addresses).
class HostileBrowsers {
public:
    HostileBrowsers(std::uint16_t port, int count, int addresses, std::string head,
                    std::string tail)
        : port_(port), count_(count), addresses_(addresses), request_(std::move(head)),
          lines_(std::move(tail)) {
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    int connections() const { return connections_.load(); }
    std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Browser {
        platform::UniqueSocket socket;
        bool connecting = false;
        Feed feed{nullptr, nullptr};
    };

    void connect(Browser& b, int index) {
        ++connections_;
        b.socket.reset(platform::tcp_create());
        b.feed = Feed{&request_, &lines_};
        const auto from =
            platform::NetAddress::from_ipv4(127, 0, 0, std::uint8_t(1 + index % addresses_), 0);
        // Non-blocking before the connect: the one beyond the slots waits in the backlog.
        if (!b.socket || !platform::bind_to(b.socket.get(), from) ||
            !platform::socket_set_nonblocking(b.socket.get())) {
            b.socket.reset();
            return;
        }
        const auto to = platform::NetAddress::from_ipv4(127, 0, 0, 1, port_);
        const platform::ConnectStatus status = platform::tcp_connect(b.socket.get(), to);
        if (status == platform::ConnectStatus::failed) b.socket.reset();
        b.connecting = status == platform::ConnectStatus::in_progress;
    }

    // False once the connection is gone.
    bool step(Browser& b, std::uint64_t& sent) {
        if (b.connecting) {
            const platform::ConnectCheck check = platform::tcp_connect_check(b.socket.get());
            if (check == platform::ConnectCheck::pending) return true;
            if (check != platform::ConnectCheck::connected) return false;
            b.connecting = false;
        }
        return send_some(b.socket.get(), b.feed, sent) && drain(b.socket.get());
    }

    void run(const std::stop_token& stop) {
        std::vector<Browser> browsers(static_cast<std::size_t>(count_));
        const auto end = SteadyClock::now() + whole_limit;
        std::uint64_t sent = 0;
        while (!stop.stop_requested() && SteadyClock::now() < end) {
            const std::uint64_t before = sent;
            for (std::size_t i = 0; i < browsers.size(); ++i) {
                Browser& b = browsers[i];
                if (!b.socket && connections_.load() < reconnect_limit) connect(b, int(i));
                if (b.socket && !step(b, sent)) b.socket.reset();
            }
            if (sent == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bytes_sent_ = sent;
    }

    std::uint16_t port_;
    int count_;
    int addresses_;
    const std::string request_;
    const std::string lines_;
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::jthread thread_;
};

struct Latencies {
    std::vector<double> ms;
    int lost = 0;
};

void print_figures(const char* when, Latencies figures) {
    std::sort(figures.ms.begin(), figures.ms.end());
    const auto at = [&](double fraction) {
        if (figures.ms.empty()) return -1.0;
        const auto index = static_cast<std::size_t>(fraction * double(figures.ms.size() - 1));
        return figures.ms[index];
    };
    std::printf("%-13s %4zu PINGs answered, %d lost: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", when,
                figures.ms.size(), figures.lost, at(0.5), at(0.99),
                figures.ms.empty() ? -1.0 : figures.ms.back());
}

// PING to the handshake port from the user's own address, until `count` answers or the
// time is up; only the pinging thread touches the client.
Latencies measure(ProtocolClient& user, std::uint16_t port, int count,
                  SteadyClock::duration limit) {
    Latencies figures;
    const auto start = SteadyClock::now();
    while (int(figures.ms.size()) + figures.lost < count && SteadyClock::now() - start < limit) {
        const auto sent_at = SteadyClock::now();
        user.send_handshake(port, "PING");
        const auto reply = user.receive_handshake_reply(reply_limit_ms);
        if (reply && *reply == "PONG")
            figures.ms.push_back(ms_since(sent_at));
        else
            ++figures.lost;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return figures;
}

enum class Attack { flood, held_lines };

void run_attack(Attack kind) {
    TestServer t;
    if (!t.server.status_page || t.server.status_page->local_port() <= 0) {
        std::printf("no status page listener\n");
        return;
    }
    const auto page_port = static_cast<std::uint16_t>(t.server.status_page->local_port());
    const std::uint16_t port = t.port();
    ProtocolClient user(2);
    t.log_in(user, "pinger");
    user.receive_all();

    // The server runs here, its clock following real time, while one thread pings and
    // the attackers run in threads of their own.
    std::atomic<bool> attack{false};
    std::atomic<bool> done{false};
    Latencies idle, attacked;
    std::thread pinger([&] {
        idle = measure(user, port, idle_samples, idle_limit);
        attack.store(true);
        std::this_thread::sleep_for(warm_up);
        attacked = measure(user, port, attack_samples, attack_limit);
        done.store(true);
    });

    std::unique_ptr<HostileMasterList> master;
    std::unique_ptr<HostileBrowsers> browsers;
    std::size_t most_kept_cost = 0;
    std::size_t most_header_memory = 0;
    // Time spent inside passes, before and after the attack starts.
    double busy_ms[2] = {0, 0};
    double spell_ms[2] = {0, 0};
    std::uint64_t passes = 0;
    const auto start = SteadyClock::now();
    auto last_tick = start;
    while (!done.load() && SteadyClock::now() - start < whole_limit) {
        const auto now = SteadyClock::now();
        t.clock.advance(static_cast<tick_ms>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick).count()));
        last_tick += std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick);
        const bool attacking = attack.load();
        if (attacking && !browsers) {
            if (kind == Attack::flood) {
                master = std::make_unique<HostileMasterList>();
                if (master->listening())
                    t.server.announcement = std::make_unique<Announcement>(
                        t.clock, t.log, t.server.resolver.get(), master->host(), "www.example.org");
                browsers = std::make_unique<HostileBrowsers>(page_port, browser_count, 1,
                                                             "GET /?page=status HTTP/1.0\r\n",
                                                             header_lines(256));
            } else {
                browsers = std::make_unique<HostileBrowsers>(
                    page_port, held_count, held_addresses,
                    "GET /" + std::string(held_line_bytes - 5, 'a'), "");
            }
        }
        // A failed attempt starts again at once, so the master list stays hostile.
        if (master && t.server.announcement &&
            t.server.announcement->state() == Announcement::State::idle)
            t.server.announcement->rearm();
        const auto pass_start = SteadyClock::now();
        run_pass(t.server);
        busy_ms[attacking ? 1 : 0] += ms_since(pass_start);
        ++passes;
        if (t.server.announcement)
            most_kept_cost = std::max(most_kept_cost, t.server.announcement->kept_headers_cost());
        most_header_memory =
            std::max(most_header_memory, t.server.status_page->request_headers_memory());
        pace(t.server, 10);
        spell_ms[attacking ? 1 : 0] += ms_since(now);
    }
    done.store(true);
    pinger.join();
    // The attackers stop before the figures are read and before the server goes.
    if (browsers) browsers->stop();
    if (master) master->stop();

    std::printf("-- %s --\n", kind == Attack::flood ? "header flood" : "held request lines");
    print_figures("idle:", idle);
    print_figures("under attack:", attacked);
    std::printf("loop busy: %.1f ms of %.1f s idle, %.1f ms of %.1f s under attack\n", busy_ms[0],
                spell_ms[0] / 1000, busy_ms[1], spell_ms[1] / 1000);
    std::printf("attack: %d browser connections sending %.1f MB to %zu page slots, %d "
                "master-list connections sending %.1f MB, %llu passes in %.1f s\n",
                browsers ? browsers->connections() : 0,
                browsers ? double(browsers->bytes_sent()) / 1e6 : 0.0, StatusPage::slot_count,
                master ? master->connections() : 0,
                master ? double(master->bytes_sent()) / 1e6 : 0.0,
                static_cast<unsigned long long>(passes), ms_since(start) / 1000);
    if (kind == Attack::flood)
        std::printf("kept at most: %zu bytes of master-list header cost, %zu bytes of request "
                    "header memory over all page sessions\n",
                    most_kept_cost, most_header_memory);
}

} // namespace

int main() {
    run_attack(Attack::flood);
    run_attack(Attack::held_lines);
    return 0;
}
