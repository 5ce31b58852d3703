/*
 * Carries one non-blocking TCP connection from name lookup to close, one `step` at a time. `step`
 * acts on the current state: a lookup and connect, a check on a pending connect, or a transfer
 * between the socket and the two rings. Writing only queues bytes in the send ring and reading
 * only consumes from the receive ring; the socket is involved when `transfer` runs. A forced close
 * empties rings, peer and flags, and both ways of starting a connection begin with one.
 */
#include "web/tcp_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zembrola {

namespace {

// The budget a caller means: negative stands for the whole ring.
int effective_budget(int budget, int ring_size) { return budget < 0 ? ring_size : budget; }

} // namespace

// The clamped sizes keep `% send_size_` in write_some from dividing by zero, and match the lengths
// of the two vectors.
TcpConnection::TcpConnection(Resolver* resolver, int send_size, int receive_size)
    : recv_buf_(std::size_t(std::max(receive_size, 1)), 0),
      send_buf_(std::size_t(std::max(send_size, 1)), 0), recv_size_(std::max(receive_size, 1)),
      send_size_(std::max(send_size, 1)), resolver_(resolver) {}

TcpConnection::TcpConnection(PrivateResolver, int send_size, int receive_size)
    : TcpConnection(nullptr, send_size, receive_size) {
    owned_resolver_ = std::make_unique<Resolver>(private_resolver_entries);
    resolver_ = owned_resolver_.get();
}

// Keeps the pointer, not a copy of the text, so `what` must outlive the connection; the callers
// pass literals.
void TcpConnection::fail(const char* what) {
    error_ = what;
    state_ = TcpState::error;
}

void TcpConnection::attach(platform::UniqueSocket socket, const platform::NetAddress* peer) {
    // Must come before the move: close resets `socket_` and would drop the newly adopted one.
    close(true);
    socket_ = std::move(socket);
    port_ = 0;
    resolver_ = nullptr;
    peer_ = peer != nullptr ? *peer : platform::NetAddress{};
    peer_known_ = true;
    if (!socket_) {
        fail("invalid socket passed to connect");
        return;
    }
    if (!platform::socket_set_nonblocking(socket_.get())) {
        socket_.reset();
        fail("making the socket non-blocking");
        return;
    }
    state_ = TcpState::connected;
}

void TcpConnection::connect_to(std::string_view host, std::uint16_t port) {
    close(true);
    port_ = port;
    socket_.reset(platform::tcp_create());
    if (!socket_ || !platform::socket_set_nonblocking(socket_.get())) {
        socket_.reset();
        fail("creating socket");
        return;
    }
    host_.assign(host);
    peer_ = platform::NetAddress{};
    if (host_.empty()) {
        fail("empty hostname");
        return;
    }
    // No connect is tried yet, even for a dotted address; the next step does that.
    state_ = TcpState::resolving;
    peer_.port = port;
    // A dotted address needs no resolver, even when the connection has none.
    peer_known_ =
        host_.find('\0') == std::string::npos && platform::parse_ipv4(host_.c_str(), peer_.ip);
    // A host with a zero byte inside also ends up here: c_str() would show parse_ipv4 only the
    // text before that byte.
    if (!peer_known_) std::memset(peer_.ip, 0xFF, 4);
}

// The first switch works on the state found on entry, the second reports the state left behind. A
// connect that succeeds at once therefore returns 1 with both counters at 0, and bytes first move
// on the following step.
int TcpConnection::step(int send_budget, int receive_budget, int* sent, int* received_count) {
    if (sent != nullptr) *sent = 0;
    if (received_count != nullptr) *received_count = 0;
    switch (state_) {
    case TcpState::resolving:
        resolve_and_connect();
        break;
    case TcpState::connecting:
        finish_connect();
        break;
    case TcpState::connected:
    case TcpState::closing:
        transfer(send_budget, receive_budget, sent, received_count);
        break;
    default:
        break;
    }
    switch (state_) {
    case TcpState::error:
        return -1;
    case TcpState::connected:
        return 1;
    case TcpState::closing:
        return 2;
    case TcpState::closed:
        return 3;
    default:
        return 0;
    }
}

void TcpConnection::resolve_and_connect() {
    if (!peer_known_) {
        const int answer = resolver_ != nullptr ? resolver_->lookup(host_, peer_) : -1;
        // Still looking up: the state stays at resolving, and the next step asks again.
        if (answer == 1) return;
        if (answer != 0) {
            fail("resolving hostname");
            return;
        }
        peer_known_ = true;
    }
    switch (platform::tcp_connect(socket_.get(), peer_)) {
    case platform::ConnectStatus::connected:
        state_ = TcpState::connected;
        break;
    case platform::ConnectStatus::in_progress:
        state_ = TcpState::connecting;
        break;
    case platform::ConnectStatus::failed:
        fail("connecting to host");
        break;
    }
}

void TcpConnection::finish_connect() {
    switch (platform::tcp_connect_check(socket_.get())) {
    case platform::ConnectCheck::connected:
        state_ = TcpState::connected;
        break;
    case platform::ConnectCheck::pending:
        break;
    case platform::ConnectCheck::failed:
        fail("connecting to host");
        break;
    case platform::ConnectCheck::check_failed:
        fail("connecting to host (calling select())");
        break;
    }
}

void TcpConnection::transfer(int send_budget, int receive_budget, int* sent, int* received_count) {
    int budget = effective_budget(send_budget, send_size_);
    // At most two sends, one per contiguous part of the ring. A failed send changes
    // nothing: a broken connection shows at the next receive.
    for (int part = 0; part < 2 && send_pending_ > 0 && budget > 0; ++part) {
        // The smallest of the run up to the ring's end, what is queued and the budget. With size
        // 10, head 8 and 5 queued, the first part sends 2 bytes, the head wraps to 0 and the
        // second part sends 3.
        const int n = std::min({send_size_ - send_head_, send_pending_, budget});
        const platform::IoResult r =
            platform::tcp_send(socket_.get(), send_buf_.data() + send_head_, std::size_t(n));
        if (r.status == platform::IoStatus::failed && input_ended_) {
            state_ = TcpState::closed;
            return;
        }
        if (r.status != platform::IoStatus::ok || r.bytes == 0) break;
        const int moved = int(r.bytes);
        budget -= moved;
        send_pending_ -= moved;
        send_head_ += moved;
        if (sent != nullptr) *sent += moved;
        if (send_head_ != send_size_) break;
        send_head_ = 0;
    }

    budget = effective_budget(receive_budget, recv_size_);
    for (int part = 0; part < 2; ++part) {
        // The budget goes by reference, so both parts draw on one allowance.
        if (!receive_into(budget, received_count)) return;
        if (recv_tail_ != recv_size_) break;
        recv_tail_ = 0;
    }
    if (recv_tail_ == recv_size_) recv_tail_ = 0;
    // Checked after the sends, so a closing connection whose last bytes went out above ends in
    // this same step; bytes already received stay readable.
    if (state_ == TcpState::closing && send_pending_ == 0) state_ = TcpState::closed;
}

// One receive into the contiguous room at the tail. False when the connection ended.
bool TcpConnection::receive_into(int& budget, int* received_count) {
    // Contiguous room, free room and budget each limit the read. With size 10, tail 7 and 4 unread
    // bytes, 3 fit before the end; the next call, from index 0, has room for the other 3.
    const int room = std::min({recv_size_ - recv_tail_, recv_size_ - recv_count_, budget});
    // A full ring or a zero budget skips the socket, so a peer's close goes unnoticed until there
    // is room again.
    if (room <= 0 || input_ended_) return true;
    const platform::IoResult r =
        platform::tcp_receive(socket_.get(), recv_buf_.data() + recv_tail_, std::size_t(room));
    if (r.status == platform::IoStatus::would_block) return true;
    if (r.status == platform::IoStatus::closed && keep_sending_) {
        input_ended_ = true;
        return true;
    }
    if (r.status != platform::IoStatus::ok) {
        // Bytes still queued for sending are dropped with the connection.
        state_ = TcpState::closed;
        return false;
    }
    const int moved = int(r.bytes);
    budget -= moved;
    recv_tail_ += moved;
    recv_count_ += moved;
    if (received_count != nullptr) *received_count += moved;
    return true;
}

void TcpConnection::close(bool force) {
    // An unforced close only marks a connected one for `transfer` to finish, and changes nothing
    // in the error, created, closing and closed states. While resolving or connecting it goes on
    // to the full reset, dropping queued bytes.
    if (!force && state_ != TcpState::resolving && state_ != TcpState::connecting) {
        if (state_ == TcpState::connected) state_ = TcpState::closing;
        return;
    }
    state_ = TcpState::closed;
    socket_.reset();
    std::fill(recv_buf_.begin(), recv_buf_.end(), std::uint8_t{0});
    std::fill(send_buf_.begin(), send_buf_.end(), std::uint8_t{0});
    port_ = 0;
    recv_tail_ = recv_count_ = send_head_ = send_pending_ = 0;
    host_.clear();
    peer_ = platform::NetAddress{};
    peer_known_ = false;
    // Cleared here, so keep_sending_after_input_ends has to be called after attach or connect_to,
    // not before.
    keep_sending_ = input_ended_ = false;
}

int TcpConnection::write(const void* bytes, std::size_t length) {
    // Compared as size_t before anything is copied. The state is not checked: bytes written while
    // still resolving wait in the ring for the connection.
    if (send_free() < length) return -1;
    write_some(bytes, length);
    return 0;
}

std::size_t TcpConnection::write_some(const void* bytes, std::size_t length) {
    const int n = int(std::min(length, send_free()));
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    // First free index. With size 10, head 7 and 2 queued it is 9, so 4 new bytes split into 1 at
    // index 9 and 3 from index 0.
    const int at = (send_head_ + send_pending_) % send_size_;
    const int first = std::min(n, send_size_ - at);
    if (first > 0) std::memcpy(send_buf_.data() + at, from, std::size_t(first));
    if (n > first) std::memcpy(send_buf_.data(), from + first, std::size_t(n - first));
    send_pending_ += n;
    return std::size_t(n);
}

void TcpConnection::write_string(std::string_view text) { (void)write(text.data(), text.size()); }

std::array<std::string_view, 2> TcpConnection::received_parts() const {
    // The position of the oldest byte is not stored but derived. With size 10, tail 2 and 5
    // unread, -3 becomes 7: the first part holds indexes 7 to 9, the second 0 and 1.
    int head = recv_tail_ - recv_count_;
    if (head < 0) head += recv_size_;
    const int first = std::min(recv_count_, recv_size_ - head);
    const auto* ring = reinterpret_cast<const char*>(recv_buf_.data());
    return {std::string_view(ring + head, std::size_t(first)),
            std::string_view(ring, std::size_t(recv_count_ - first))};
}

void TcpConnection::skip_received(std::size_t count) {
    // Lowering the count is enough, since the head is worked out from tail and count; the tail
    // stays put for the next receive.
    recv_count_ -= int(std::min(count, received()));
}

std::size_t TcpConnection::peek(void* destination, std::size_t length) const {
    auto* to = static_cast<char*>(destination);
    std::size_t copied = 0;
    // One block per part of the ring: a held ring costs two copies, not one call per byte.
    for (const std::string_view part : received_parts()) {
        const std::size_t n = std::min(part.size(), length - copied);
        if (n > 0) std::memcpy(to + copied, part.data(), n);
        copied += n;
    }
    return copied;
}

std::size_t TcpConnection::read(void* destination, std::size_t length) {
    const std::size_t n = peek(destination, length);
    skip_received(n);
    return n;
}

platform::NetAddress TcpConnection::local_address() const {
    platform::NetAddress address{};
    if (!platform::socket_local_address(socket_.get(), address)) return platform::NetAddress{};
    return address;
}

std::string address_to_text(const platform::NetAddress& address) {
    return platform::ipv4_to_text(address.ip);
}

} // namespace zembrola
