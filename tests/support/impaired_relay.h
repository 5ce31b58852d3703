// A bad network between test clients and a server, in userspace: a UDP relay on loopback
// that drops, duplicates, holds back and delays datagrams at chosen rates, from a fixed seed.
//
// Clients send their HELLO to the relay's port instead of the server's. The relay forwards
// each client's traffic from a socket of its own bound to the client's loopback address, so
// the server still tells clients apart by address. The handshake answer names a session
// port; the relay rewrites it to a port of its own that leads to that session port, so the
// session traffic crosses the same bad network as the handshake.
//
// The relay runs on a thread of its own and owns every socket it opens; the test thread
// only reads its counts.
#pragma once

#include "platform/unique_socket.h"
#include "support/raw_peer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace zembrola::test_support {

struct Impairment {
    double loss = 0;      // share of datagrams dropped
    double duplicate = 0; // share of datagrams sent twice (each copy delayed on its own)
    double reorder = 0;   // share held back by `reorder_hold_ms` so later ones overtake them
    int delay_min_ms = 0; // every copy waits a delay drawn evenly from this range
    int delay_max_ms = 0;
    int reorder_hold_ms = 40;
    // Losses in a row on one path (one sender to one receiver) at most; 0 for no bound.
    int max_loss_burst = 0;
    std::uint64_t seed = 1;
};

class ImpairedRelay {
public:
    // Relays to the handshake port `server_port` on 127.0.0.1. Throws when it cannot open
    // its port.
    ImpairedRelay(std::uint16_t server_port, Impairment impairment);
    ~ImpairedRelay();
    ImpairedRelay(const ImpairedRelay&) = delete;
    ImpairedRelay& operator=(const ImpairedRelay&) = delete;

    // The port clients send their HELLO to.
    std::uint16_t port() const { return port_; }

    struct Counts {
        std::uint64_t received = 0, dropped = 0, duplicated = 0, held_back = 0, sent = 0;
    };
    Counts counts() const;

private:
    using SteadyClock = std::chrono::steady_clock;

    // One client: its address, the socket that speaks for it to the server, and one socket
    // per session port the server has named to it.
    struct Client {
        platform::NetAddress address;
        platform::UniqueSocket inner;
        std::map<std::uint16_t, platform::UniqueSocket> fronts; // by server session port
    };
    struct Pending {
        SteadyClock::time_point due;
        std::uint64_t order;
        platform::SocketHandle from;
        platform::NetAddress to;
        Bytes datagram;
        bool operator>(const Pending& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void run();
    void read_handshake_port();
    void read_inner(Client& client);
    void read_front(Client& client, std::uint16_t session_port, platform::SocketHandle front);
    // Rewrites a "HELLOD00D<port>" answer to lead through a front of the client's own.
    void rewrite_answer(Client& client, Bytes& datagram);
    void impair(platform::SocketHandle from, const platform::NetAddress& to, Bytes datagram);
    void send_due();
    Client& client_for(const platform::NetAddress& address);

    const std::uint16_t server_port_;
    const Impairment impairment_;
    platform::UniqueSocket handshake_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    std::uint64_t order_ = 0;
    std::map<std::pair<platform::SocketHandle, std::uint64_t>, int> losses_in_a_row_;
    std::mt19937_64 random_;
    std::atomic<std::uint64_t> received_{0}, dropped_{0}, duplicated_{0}, held_back_{0}, sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zembrola::test_support
