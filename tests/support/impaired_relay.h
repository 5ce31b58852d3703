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

struct IMPAIRMENT {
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

class IMPAIRED_RELAY {
public:
    // Relays to the handshake port `server_port` on 127.0.0.1. Throws when it cannot open
    // its port.
    IMPAIRED_RELAY(std::uint16_t server_port, IMPAIRMENT impairment);
    ~IMPAIRED_RELAY();
    IMPAIRED_RELAY(const IMPAIRED_RELAY&) = delete;
    IMPAIRED_RELAY& operator=(const IMPAIRED_RELAY&) = delete;

    // The port clients send their HELLO to.
    std::uint16_t port() const { return port_; }

    struct COUNTS {
        std::uint64_t received = 0, dropped = 0, duplicated = 0, held_back = 0, sent = 0;
    };
    COUNTS counts() const;

private:
    using clock = std::chrono::steady_clock;

    // One client: its address, the socket that speaks for it to the server, and one socket
    // per session port the server has named to it.
    struct CLIENT {
        platform::net_address address;
        platform::unique_socket inner;
        std::map<std::uint16_t, platform::unique_socket> fronts; // by server session port
    };
    struct PENDING {
        clock::time_point due;
        std::uint64_t order;
        platform::socket_handle from;
        platform::net_address to;
        BYTES datagram;
        bool operator>(const PENDING& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void run();
    void read_handshake_port();
    void read_inner(CLIENT& client);
    void read_front(CLIENT& client, std::uint16_t session_port, platform::socket_handle front);
    // Rewrites a "HELLOD00D<port>" answer to lead through a front of the client's own.
    void rewrite_answer(CLIENT& client, BYTES& datagram);
    void impair(platform::socket_handle from, const platform::net_address& to, BYTES datagram);
    void send_due();
    CLIENT& client_for(const platform::net_address& address);

    const std::uint16_t server_port_;
    const IMPAIRMENT impairment_;
    platform::unique_socket handshake_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<CLIENT>> clients_;
    std::priority_queue<PENDING, std::vector<PENDING>, std::greater<>> pending_;
    std::uint64_t order_ = 0;
    std::map<std::pair<platform::socket_handle, std::uint64_t>, int> losses_in_a_row_;
    std::mt19937_64 random_;
    std::atomic<std::uint64_t> received_{0}, dropped_{0}, duplicated_{0}, held_back_{0}, sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zembrola::test_support
