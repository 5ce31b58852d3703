/*
 * Passes datagrams both ways between clients and server through one queue ordered by due time.
 * Each round of `run` waits briefly on all sockets, lets the readers pass what arrived to
 * `impair`, and then has `send_due` send what is due. `impair` decides on loss, copies and delay,
 * and queues the datagram with the socket it must leave from. Clients, queue and random numbers
 * belong to the relay thread alone and need no lock; only the counters and the stop flag are
 * shared, as atomics.
 */
#include "support/impaired_relay.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace zembrola::test_support {

namespace {

constexpr std::string_view answer_prefix = "HELLOD00D";
// The relay never waits longer than this, so it notices its stop and due datagrams in time.
constexpr int longest_wait_ms = 2;

// Non-blocking matters: `read_all` reads until nothing is left, and a blocking socket would hang
// the relay there.
platform::UniqueSocket bound_socket(const platform::NetAddress& address) {
    platform::UniqueSocket socket(platform::udp_create());
    if (!socket || !platform::bind_to(socket.get(), address) ||
        !platform::socket_set_nonblocking(socket.get()))
        throw std::runtime_error("the relay cannot bind a loopback socket");
    return socket;
}

std::uint16_t local_port(const platform::UniqueSocket& socket) {
    return static_cast<std::uint16_t>(platform::socket_local_port(socket.get()));
}

platform::NetAddress loopback(std::uint16_t port) {
    return platform::NetAddress::from_ipv4(127, 0, 0, 1, port);
}

// Reads every datagram waiting on `socket` (a bounded number), passing each to `use`.
template <typename USE>
void read_all(platform::SocketHandle socket, USE&& use) {
    // Larger than any UDP payload over IPv4, so nothing is cut off.
    Bytes buffer(65536);
    // The bound keeps one busy sender from holding up the other sockets and the datagrams that are
    // due.
    for (int i = 0; i < 256; ++i) {
        std::size_t length = 0;
        platform::NetAddress from;
        if (platform::udp_receive_from(socket, buffer.data(), buffer.size(), false, length,
                                       &from) != platform::ReceiveStatus::ok)
            return;
        use(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), from);
    }
}

} // namespace

// `port_` is read from `handshake_`, so the socket must be declared, and thereby built, first. The
// thread starts in the body, when every member it uses exists.
ImpairedRelay::ImpairedRelay(std::uint16_t server_port, Impairment impairment)
    : server_port_(server_port), impairment_(impairment), handshake_(bound_socket(loopback(0))),
      port_(local_port(handshake_)), random_(impairment.seed) {
    thread_ = std::thread([this] { run(); });
}

ImpairedRelay::~ImpairedRelay() {
    // The thread sees this after at most one short wait and its current round. Datagrams still
    // queued are not sent.
    stop_ = true;
    thread_.join();
}

// Each counter is loaded on its own, so the numbers need not add up while traffic is flowing.
ImpairedRelay::Counts ImpairedRelay::counts() const {
    return Counts{received_.load(), dropped_.load(), duplicated_.load(), held_back_.load(),
                  sent_.load()};
}

void ImpairedRelay::run() {
    // What each listed handle is: the handshake port, a client's inner socket (port 0) or a
    // client's front for a session port.
    struct Source {
        std::size_t client;
        std::uint16_t session_port;
    };
    std::vector<platform::SocketHandle> handles;
    std::vector<Source> sources;
    std::vector<std::uint8_t> ready;
    while (!stop_) {
        // Rebuilt each round, because reading can add clients and fronts. Index 0 is always the
        // handshake port, and `handles`, `sources` and `ready` run in step.
        handles.assign(1, handshake_.get());
        sources.assign(1, Source{0, 0});
        for (std::size_t c = 0; c < clients_.size(); ++c) {
            handles.push_back(clients_[c]->inner.get());
            sources.push_back(Source{c, 0});
            for (const auto& [session_port, front] : clients_[c]->fronts) {
                handles.push_back(front.get());
                sources.push_back(Source{c, session_port});
            }
        }
        ready.assign(handles.size(), 0);
        int wait_ms = longest_wait_ms;
        if (!pending_.empty()) {
            // Rounded up, so that 0.3 ms left waits 1 ms instead of spinning with 0. An overdue
            // datagram gives a negative number, clamped to 0.
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(pending_.top().due -
                                                                            SteadyClock::now());
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(until.count(), 0, wait_ms));
        }
        if (platform::wait_readable(handles, ready, wait_ms) > 0) {
            // This may add clients, but the indices in `sources` stay right since `clients_` only
            // grows. New sockets are first waited on in the next round.
            if (ready[0] != 0) read_handshake_port();
            for (std::size_t i = 1; i < handles.size(); ++i) {
                if (ready[i] == 0) continue;
                Client& client = *clients_[sources[i].client];
                if (sources[i].session_port == 0)
                    read_inner(client);
                else
                    read_front(client, sources[i].session_port, handles[i]);
            }
        }
        send_due();
    }
}

// A client is an address with its port, so two sockets on one address get separate inner sockets.
ImpairedRelay::Client& ImpairedRelay::client_for(const platform::NetAddress& address) {
    for (auto& client : clients_)
        if (client->address.same_ip(address) && client->address.port == address.port)
            return *client;
    auto client = std::make_unique<Client>();
    client->address = address;
    // The server sees the client's own address, on a port of the relay's.
    auto inner_address = address;
    // Port 0 lets the system pick a free one.
    inner_address.port = 0;
    client->inner = bound_socket(inner_address);
    // Clients are held by pointer, so references to them survive growth of the vector. None is
    // removed while the relay runs, which keeps the socket handles in the queue valid.
    clients_.push_back(std::move(client));
    return *clients_.back();
}

void ImpairedRelay::read_handshake_port() {
    read_all(handshake_.get(), [this](Bytes datagram, const platform::NetAddress& from) {
        Client& client = client_for(from);
        impair(client.inner.get(), loopback(server_port_), std::move(datagram));
    });
}

void ImpairedRelay::read_inner(Client& client) {
    read_all(client.inner.get(), [this, &client](Bytes datagram, const platform::NetAddress& from) {
        // The sender's port tells the kind of traffic: the handshake port answers through the
        // relay's public port, a session port through its front. Datagrams from other ports are
        // ignored and not counted.
        if (from.port == server_port_) {
            rewrite_answer(client, datagram);
            impair(handshake_.get(), client.address, std::move(datagram));
            return;
        }
        const auto front = client.fronts.find(from.port);
        if (front != client.fronts.end())
            impair(front->second.get(), client.address, std::move(datagram));
    });
}

void ImpairedRelay::read_front(Client& client, std::uint16_t session_port,
                               platform::SocketHandle front) {
    read_all(front,
             [this, &client, session_port](Bytes datagram, const platform::NetAddress& from) {
                 // A front belongs to one client; what others send to it is ignored.
                 if (from.same_ip(client.address) && from.port == client.address.port)
                     impair(client.inner.get(), loopback(session_port), std::move(datagram));
             });
}

// With a front on port 61234, "HELLOD00D5001" becomes "HELLOD00D61234". The text may change
// length, so the datagram is rebuilt, and the zero byte with all that follows it is carried over.
// An answer of another form passes unchanged.
void ImpairedRelay::rewrite_answer(Client& client, Bytes& datagram) {
    const auto zero = std::find(datagram.begin(), datagram.end(), std::uint8_t{0});
    const std::string text(datagram.begin(), zero);
    // One to five digits must follow the prefix, which also keeps the sum below from overflowing.
    if (!text.starts_with(answer_prefix) || text.size() == answer_prefix.size() ||
        text.size() > answer_prefix.size() + 5)
        return;
    unsigned session_port = 0;
    for (const char c : text.substr(answer_prefix.size())) {
        if (c < '0' || c > '9') return;
        session_port = session_port * 10 + static_cast<unsigned>(c - '0');
    }
    if (session_port == 0 || session_port > 65535) return;
    // The first answer naming a port creates an empty entry, filled on the next line. A repeated
    // answer finds the same front, so the client is sent to the same port again.
    auto& front = client.fronts[static_cast<std::uint16_t>(session_port)];
    if (!front) front = bound_socket(loopback(0));
    const std::string rewritten = std::string(answer_prefix) + std::to_string(local_port(front));
    Bytes answer(rewritten.begin(), rewritten.end());
    answer.insert(answer.end(), zero, datagram.end());
    datagram = std::move(answer);
}

void ImpairedRelay::impair(platform::SocketHandle from, const platform::NetAddress& to,
                           Bytes datagram) {
    ++received_;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // The upper bound is raised to the lower one if it is smaller, since the distribution needs an
    // ordered range: 20 and 0 give a fixed 20 ms.
    std::uniform_int_distribution<int> delay(
        impairment_.delay_min_ms, std::max(impairment_.delay_min_ms, impairment_.delay_max_ms));
    // The key is the sending socket and the receiver, with the port in the low 16 bits below the
    // address. A new path starts at 0.
    int& in_a_row = losses_in_a_row_[{from, std::uint64_t{to.ip_key()} << 16 | to.port}];
    // With a bound of 2, the third datagram after two losses gets through whatever was drawn, and
    // the count starts again at 0.
    if (chance(random_) < impairment_.loss &&
        (impairment_.max_loss_burst == 0 || in_a_row < impairment_.max_loss_burst)) {
        ++in_a_row;
        ++dropped_;
        return;
    }
    in_a_row = 0;
    int copies = 1;
    if (chance(random_) < impairment_.duplicate) {
        ++duplicated_;
        copies = 2;
    }
    for (int copy = 0; copy < copies; ++copy) {
        // Drawn for each copy, so the second may arrive before the first.
        int wait_ms = delay(random_);
        if (chance(random_) < impairment_.reorder) {
            ++held_back_;
            // The hold comes on top of the delay: 10 ms drawn and 40 ms held make 50 ms.
            wait_ms += impairment_.reorder_hold_ms;
        }
        // `order_` settles equal due times, so without differing delays datagrams leave in the
        // order they came. Only the last copy may move the bytes out.
        pending_.push(Pending{SteadyClock::now() + std::chrono::milliseconds(wait_ms), order_++,
                              from, to, copy + 1 < copies ? datagram : std::move(datagram)});
    }
}

void ImpairedRelay::send_due() {
    // Taken once, so the loop ends even if more datagrams fall due while it is sending.
    const auto now = SteadyClock::now();
    while (!pending_.empty() && pending_.top().due <= now) {
        // A reference into the queue, valid only until `pop`.
        const Pending& next = pending_.top();
        (void)platform::udp_send_to(next.from, next.datagram.data(), next.datagram.size(), next.to);
        // Counts attempts: the result of the send is not looked at.
        ++sent_;
        pending_.pop();
    }
}

} // namespace zembrola::test_support
