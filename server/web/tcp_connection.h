// A non-blocking TCP connection with a fixed send ring and a fixed receive ring, for
// accepted browsers and for outgoing requests. Nothing happens between calls: the owner
// calls `step` once or twice a pass. No time-outs here; the owner imposes its own.
// Main thread only; owns its socket and, when asked to, a private resolver.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"
#include "web/resolver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

enum class TcpState : int {
    error = 0,      // failed; `error_text` says at which step
    created = 1,    // neither attached nor connecting
    resolving = 2,  // outgoing: the host's address is not known yet
    connecting = 3, // outgoing: a non-blocking connect is under way
    connected = 4,  // bytes flow both ways
    closing = 5,    // queued bytes still go out, then closed
    closed = 6,     // closed on request, by the peer, or a receive failed
};

class TcpConnection {
public:
    // Marker for a connection that makes and owns a private resolver of 64 entries.
    struct PrivateResolver {};
    static constexpr PrivateResolver private_resolver{};
    static constexpr std::size_t private_resolver_entries = 64;

    // `resolver` may be null: dotted addresses still work, host names then fail. Ring
    // sizes below 1 are taken as 1.
    TcpConnection(Resolver* resolver, int send_size, int receive_size);
    TcpConnection(PrivateResolver, int send_size, int receive_size);
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Adopts an accepted socket; an empty one, or one that cannot be made non-blocking,
    // makes the connection fail. Drops any resolver use from now on. Both start with a
    // forced close, so an object can be reused.
    void attach(platform::UniqueSocket socket, const platform::NetAddress* peer);
    void connect_to(std::string_view host, std::uint16_t port);

    // One pass of work: resolve, finish a connect, or send then receive. A negative
    // budget means the ring's size. The counters, when given, are set to what moved.
    // Returns -1 failed, 0 still resolving or connecting (or never started), 1 connected,
    // 2 closing, 3 closed.
    int step(int send_budget = -1, int receive_budget = -1, int* sent = nullptr,
             int* received_count = nullptr);
    // Without force only a connected connection turns to closing; one still resolving
    // or connecting, or any forced close, ends at once and resets the object.
    void close(bool force);

    // 0, or -1 when the send ring lacks room (then nothing is queued).
    [[nodiscard]] int write(const void* bytes, std::size_t length);
    // Queues what fits, up to `length` bytes, and returns how many it took; lets a long
    // body go out in pieces as the ring drains.
    std::size_t write_some(const void* bytes, std::size_t length);
    // Queues the text without a terminating zero; a text that does not fit is dropped.
    void write_string(std::string_view text);
    std::size_t send_free() const { return std::size_t(send_size_ - send_pending_); }
    std::size_t send_pending() const { return std::size_t(send_pending_); }

    std::size_t received() const { return std::size_t(recv_count_); }
    // Forgets every received byte, so that receiving goes on and a close or reset shows.
    void discard_received() { recv_count_ = 0; }

    // From now until the next attach or connect, the peer's end of input (a half close)
    // no longer closes the connection: receiving stops, `input_ended` turns true, and
    // queued bytes still go out. A send that then fails closes it, for nothing else
    // would show that the peer is gone. Without this, the end of input closes at once.
    void keep_sending_after_input_ends() { keep_sending_ = true; }
    bool input_ended() const { return input_ended_; }
    // Copy min(length, received()) bytes from the oldest on; `read` also consumes them.
    std::size_t peek(void* destination, std::size_t length) const;
    std::size_t read(void* destination, std::size_t length);
    // The received bytes where they lie in the ring, oldest first: the second part is
    // empty unless they run past the ring's end. Valid until the next step, read or close.
    std::array<std::string_view, 2> received_parts() const;
    // Consumes min(count, received()) bytes without copying them anywhere.
    void skip_received(std::size_t count);

    TcpState state() const { return state_; }
    const char* error_text() const { return error_; }
    platform::SocketHandle handle() const { return socket_.get(); }
    std::uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }
    // The remote end; the address bytes are all ones while an outgoing one is unknown.
    const platform::NetAddress& peer_address() const { return peer_; }
    // The local end as the socket reports it; all zero without a socket.
    platform::NetAddress local_address() const;

private:
    void fail(const char* what);
    void resolve_and_connect();
    void finish_connect();
    void transfer(int send_budget, int receive_budget, int* sent, int* received_count);
    bool receive_into(int& budget, int* received_count);

    platform::UniqueSocket socket_;
    std::uint16_t port_ = 0;
    std::vector<std::uint8_t> recv_buf_;
    std::vector<std::uint8_t> send_buf_;
    int recv_size_;
    int send_size_;
    int recv_tail_ = 0;  // where the next received byte lands
    int recv_count_ = 0; // received and not yet consumed
    int send_head_ = 0;  // the next byte to send
    int send_pending_ = 0;
    platform::NetAddress peer_;
    bool peer_known_ = false;
    std::string host_;
    Resolver* resolver_;
    std::unique_ptr<Resolver> owned_resolver_;
    bool keep_sending_ = false;
    bool input_ended_ = false;
    TcpState state_ = TcpState::created;
    const char* error_ = "";
};

// Dotted text of an address, or the empty text when the library gives none.
std::string address_to_text(const platform::NetAddress& address);

} // namespace zembrola
