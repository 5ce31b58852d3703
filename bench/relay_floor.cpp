// zembrola_floor: the least a relay can do for the lock-step exchange, to measure the server
// against on the same machine in the same run. One UDP socket per client; it combines the
// players' input frame by frame and sends each player its packets, and does nothing else: no
// logins, no chat, no caches, no redundancy repairs beyond the bundle format, no time-outs.
//
// A client announces itself on the floor's port with the text
//     FLOOR <game> <players> <slot> <frame delay> <connection type>
// and a zero byte; the floor answers "HELLOD00D<port>" with the port of the client's own
// socket and, once every player of that game has announced itself, sends each of them
// READY_TO_PLAY. From then on the client sends GAME_DATA and receives combined GAME_DATA.
// Linux only (epoll); it binds 127.0.0.1 and answers nothing else.
#include "load/lockstep.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zembrola::load;

namespace {

// Runs a single-threaded epoll loop over loopback UDP sockets: one for handshakes and one for each
// accepted client. A handshake fills a slot of a game, and the last free slot to be filled creates
// the game's relay and releases its players. Data read from a client's socket is unpacked into
// frames and fed to that relay, whose callback bundles the combined input and sends it to each
// receiver. Clients are appended and not removed, so a position in the client list serves both as
// the game's reference to a client and, plus one, as its epoll key.
volatile std::sig_atomic_t stop_requested = 0;
// The handler only sets a flag. A signal that interrupts epoll_wait makes it return -1, so no
// events are handled and the main loop tests the flag next.
void request_stop(int) { stop_requested = 1; }

// Both faults hit every fiftieth packet for slot 0: swap exchanges the two halves of its input,
// drop withholds it.
enum class Fault { none, swap, drop };

// Counts clients over the whole run and all games, since a finished game does not give its places
// back.
constexpr std::size_t max_clients = 4096;

struct Client {
    int fd = -1;
    sockaddr_in peer{};
    std::uint32_t game = 0;
    int slot = 0;
    BundleSender out;
    BundleReceiver in;
    // Advances for slot 0 only, because relay_out tests the slot before it increments.
    std::uint64_t packets_out = 0;
};

struct Game {
    int players = 0;
    std::vector<int> clients; // by slot, -1 until announced
    // By slot: connection type first, then frame delay, handed to the relay once complete.
    std::vector<std::pair<int, int>> conn_and_delay;
    int announced = 0;
    // Null until every slot is announced; serve_client discards GAME_DATA while it is.
    std::unique_ptr<LockstepRelay> relay;
};

// Returns -1 on failure. The socket must be non-blocking, because the read loops go on until a
// read fails and would otherwise stall every game. Port 0 takes a free port, which port_of reads
// back.
int open_socket(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void usage(FILE* to) {
    std::fputs("usage: zembrola_floor --port PORT [--seconds S]\n"
               "A minimal lock-step relay on 127.0.0.1 to compare the server with; driven by\n"
               "zembrola_load --floor. PORT 0 lets the system choose; the port in use is\n"
               "printed as \"floor port N\". It ends after S seconds (default 3600, at most\n"
               "86400), or on SIGINT or SIGTERM.\n",
               to);
}

class Floor {
public:
    Floor(int handshake_fd, Fault fault) : handshake_fd_(handshake_fd), fault_(fault) {}
    bool add_to_epoll(int fd, std::uint64_t key) const {
        epoll_event event{};
        event.events = EPOLLIN;
        // Key 0 means the handshake socket; a client uses its index plus one, so the first client
        // gets 1.
        event.data.u64 = key;
        return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    void serve_handshake();
    void serve_client(std::size_t index);

    // Must be set before the first add_to_epoll; main does so right after construction.
    int epoll_fd = -1;

private:
    void send(Client& client, std::uint8_t type, const Bytes& payload);
    void relay_out(std::uint32_t game, int slot, const Bytes& payload);

    int handshake_fd_;
    Fault fault_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::map<std::uint32_t, Game> games_;
    // Shared by both read paths, which run one at a time. It is larger than any IPv4 UDP payload,
    // so client datagrams are not cut short.
    std::uint8_t buffer_[65536];
};

// Passes the frame through the client's own BundleSender, so each receiver has a separate bundle
// history. A failed sendto is not retried.
void Floor::send(Client& client, std::uint8_t type, const Bytes& payload) {
    const Bytes& datagram = client.out.add(encode_frame(type, {}, payload));
    (void)sendto(client.fd, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&client.peer), sizeof client.peer);
}

// The faults exist only so that the load generator's checker can be shown to notice them.
void Floor::relay_out(std::uint32_t game, int slot, const Bytes& payload) {
    // Runs only from the relay's callback, and the relay exists only when all slots are filled, so
    // the index is never -1 here.
    Client& client = *clients_[static_cast<std::size_t>(games_[game].clients[slot])];
    const bool faulty = slot == 0 && ++client.packets_out % 50 == 0;
    // Returning before send keeps the packet out of the BundleSender as well, so a later bundle
    // cannot carry it.
    if (faulty && fault_ == Fault::drop) return;
    // The size test also keeps the subtraction below from wrapping around. The first two bytes
    // stay in place: with 10 bytes, half is 4 and bytes 2-5 trade places with 6-9; with 9 bytes,
    // half is 3 and the last byte stays put.
    if (faulty && fault_ == Fault::swap && payload.size() >= 3) {
        Bytes swapped = payload;
        const std::size_t half = (payload.size() - 2) / 2;
        std::swap_ranges(swapped.begin() + 2,
                         swapped.begin() + 2 + static_cast<std::ptrdiff_t>(half),
                         swapped.begin() + 2 + static_cast<std::ptrdiff_t>(half));
        send(client, wire::GAME_DATA, swapped);
        return;
    }
    send(client, wire::GAME_DATA, payload);
}

void Floor::serve_handshake() {
    // The limit keeps a busy socket from starving the others. Epoll is level-triggered here, so
    // whatever is left is reported again at the next wait.
    for (int reads = 0; reads < 64; ++reads) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // One byte is held back for the terminator that sscanf needs.
        const ssize_t got = recvfrom(handshake_fd_, buffer_, sizeof buffer_ - 1, 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 0) return;
        buffer_[got] = 0;
        unsigned game = 0, players = 0, slot = 0, delay = 0, conn = 0;
        // Malformed or out-of-range announcements get no answer. The slot check matters most, as
        // slot indexes the game's vectors below.
        if (std::sscanf(reinterpret_cast<const char*>(buffer_), "FLOOR %u %u %u %u %u", &game,
                        &players, &slot, &delay, &conn) != 5 ||
            players < 1 || players > 8 || slot >= players || conn < 1 || conn > 6 || delay > 1000)
            continue;
        Game& g = games_[game];
        // Zero players marks an entry the map has just created. The first announcement fixes the
        // player count, and later ones that disagree are ignored.
        if (g.players == 0) {
            g.players = static_cast<int>(players);
            g.clients.assign(players, -1);
            g.conn_and_delay.assign(players, {1, 0});
        }
        if (g.players != static_cast<int>(players)) continue;
        if (g.clients[slot] >= 0) {
            // A repeated announcement (its answer was lost) gets the same answer again.
            const Client& known = *clients_[static_cast<std::size_t>(g.clients[slot])];
            // Only the same address and port gets the answer again; another sender asking for a
            // taken slot gets none.
            if (known.peer.sin_addr.s_addr == from.sin_addr.s_addr &&
                known.peer.sin_port == from.sin_port) {
                const std::string again = "HELLOD00D" + std::to_string(port_of(known.fd));
                (void)sendto(handshake_fd_, again.c_str(), again.size() + 1, 0,
                             reinterpret_cast<sockaddr*>(&from), from_length);
            }
            continue;
        }
        if (clients_.size() >= max_clients) continue;
        auto client = std::make_unique<Client>();
        client->fd = open_socket(0);
        // The slot is still unset at this point, so the client may announce itself again later.
        if (client->fd < 0) {
            std::fprintf(stderr, "zembrola_floor: no socket for a client: %s\n",
                         std::strerror(errno));
            continue;
        }
        client->peer = from;
        client->game = game;
        client->slot = static_cast<int>(slot);
        // Taken before push_back, so it is the position the new client will occupy.
        const std::size_t index = clients_.size();
        add_to_epoll(client->fd, index + 1);
        const std::string reply = "HELLOD00D" + std::to_string(port_of(client->fd));
        (void)sendto(handshake_fd_, reply.c_str(), reply.size() + 1, 0,
                     reinterpret_cast<sockaddr*>(&from), from_length);
        g.clients[slot] = static_cast<int>(index);
        g.conn_and_delay[slot] = {static_cast<int>(conn), static_cast<int>(delay)};
        clients_.push_back(std::move(client));
        // Only a newly filled slot gets this far, so repeats cannot start a game early.
        if (++g.announced < g.players) continue;
        // The relay must exist before READY_TO_PLAY goes out, or the first inputs would be
        // discarded. The callback captures the game number and looks the game up on each call.
        g.relay = std::make_unique<LockstepRelay>(
            g.conn_and_delay,
            [this, game](int to, const Bytes& payload) { relay_out(game, to, payload); });
        for (int member : g.clients)
            send(*clients_[static_cast<std::size_t>(member)], wire::READY_TO_PLAY, {});
    }
}

void Floor::serve_client(std::size_t index) {
    Client& client = *clients_[index];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t got = recv(client.fd, buffer_, sizeof buffer_, 0);
        if (got < 0) return;
        Game& game = games_[client.game];
        // One datagram can yield several frames or none; feed calls the lambda for those it
        // delivers, and anything but GAME_DATA is ignored.
        client.in.feed(std::span<const std::uint8_t>(buffer_, static_cast<std::size_t>(got)),
                       [&](std::span<const std::uint8_t> frame) {
                           FrameView message;
                           if (decode_frame(frame, message) && message.type == wire::GAME_DATA &&
                               game.relay)
                               game.relay->input(client.slot, message.payload);
                       });
    }
}

} // namespace

// Exit status is 2 for bad arguments, 1 when a socket or epoll cannot be set up, and 0 otherwise.
int main(int argc, char** argv) {
    long port = -1;
    long seconds = 3600;
    Fault fault = Fault::none;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Tested before the value check, because help takes no value.
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (!value) {
            std::fprintf(stderr, "zembrola_floor: %s needs a value\n", arg.c_str());
            return 2;
        }
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        // Rejects an empty value and trailing characters such as "80x". A number too large for
        // long is clamped by strtol and then fails the range checks.
        const bool numeric = *value && *end == 0;
        if (arg == "--port" && numeric && number >= 0 && number <= 65535)
            port = number;
        else if (arg == "--seconds" && numeric && number >= 1 && number <= 86400)
            seconds = number;
        else if (arg == "--fault" && std::strcmp(value, "swap") == 0)
            fault = Fault::swap;
        else if (arg == "--fault" && std::strcmp(value, "drop") == 0)
            fault = Fault::drop;
        else {
            std::fprintf(stderr, "zembrola_floor: bad option %s %s\n", arg.c_str(), value);
            usage(stderr);
            return 2;
        }
    }
    if (port < 0) {
        usage(stderr);
        return 2;
    }
    // Each client holds a descriptor, so the soft limit is raised to the hard one. If that fails,
    // the floor runs with the old limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);

    const int handshake_fd = open_socket(static_cast<std::uint16_t>(port));
    if (handshake_fd < 0) {
        std::fprintf(stderr, "zembrola_floor: cannot bind 127.0.0.1:%ld: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    auto floor = std::make_unique<Floor>(handshake_fd, fault);
    floor->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (floor->epoll_fd < 0 || !floor->add_to_epoll(handshake_fd, 0)) {
        std::fprintf(stderr, "zembrola_floor: epoll: %s\n", std::strerror(errno));
        return 1;
    }
    // Flushed at once, so that a program reading this through a pipe learns the port without
    // waiting for the buffer to fill.
    std::printf("floor port %u\n", port_of(handshake_fd));
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    epoll_event events[256];
    while (!stop_requested && std::chrono::steady_clock::now() < end) {
        // The 200 ms time-out bounds how long an idle floor takes to notice that its time is up.
        const int ready = epoll_wait(floor->epoll_fd, events, 256, 200);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == 0)
                floor->serve_handshake();
            else
                floor->serve_client(static_cast<std::size_t>(events[i].data.u64 - 1));
        }
    }
    return 0;
}
