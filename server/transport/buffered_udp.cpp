#include "transport/buffered_udp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace zembrola {

namespace {

std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void write_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

struct BundleEntry {
    std::uint16_t serial;
    const std::uint8_t* bytes;
    std::size_t size;
};

// The entry that starts at `position` of a received bundle, or nothing when the datagram
// ends inside its header or its bytes.
std::optional<BundleEntry> entry_at(const std::uint8_t* datagram, std::size_t length,
                                    std::size_t position) {
    if (position > length || length - position < 4) return std::nullopt;
    const std::size_t size = read_u16(datagram + position + 2);
    if (length - position - 4 < size) return std::nullopt;
    return BundleEntry{read_u16(datagram + position), datagram + position + 4, size};
}

// True when a whole entry of the bundle has the serial.
bool carries(const std::uint8_t* datagram, std::size_t length, std::uint16_t serial) {
    std::size_t position = 1;
    for (std::size_t i = 0; i < datagram[0]; ++i) {
        const std::optional<BundleEntry> entry = entry_at(datagram, length, position);
        if (!entry) return false;
        if (entry->serial == serial) return true;
        position += 4 + entry->size;
    }
    return false;
}

} // namespace

void BufferedUdp::Entry::assign(std::uint16_t new_serial, const std::uint8_t* bytes,
                                std::size_t length) {
    serial = new_serial;
    if (length <= inline_size) {
        heap_.reset();
        if (length > 0) std::memcpy(inline_.data(), bytes, length);
    } else {
        // Game frames repeat their sizes: a heap copy of the same size is reused.
        if (!heap_ || size_ != length)
            heap_ = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        std::memcpy(heap_.get(), bytes, length);
    }
    size_ = static_cast<std::uint16_t>(length);
}

void BufferedUdp::Entry::release() {
    heap_.reset();
    size_ = 0;
}

void BufferedUdp::drop_oldest_sent() {
    Entry& oldest = history_[history_oldest_];
    history_bytes_ -= oldest.size();
    oldest.release();
    history_oldest_ = (history_oldest_ + 1) % history_.size();
    --history_count_;
}

void BufferedUdp::keep(const void* data, std::size_t length) {
    // Alone in a bundle, the message must still make a datagram the receiver accepts.
    length = std::min(length, budget::bundled_message);
    if (history_count_ == history_.size() && history_.size() < table_size) {
        // A new slot goes after the newest entry: the ring is laid out from its oldest.
        std::rotate(history_.begin(),
                    history_.begin() + static_cast<std::ptrdiff_t>(history_oldest_),
                    history_.end());
        history_oldest_ = 0;
        history_.emplace_back();
    }
    if (history_count_ == table_size) {
        // The oldest slot takes the new copy as it is: a game frame of the same size as the
        // one it replaces keeps its storage.
        history_bytes_ -= history_[history_oldest_].size();
        history_oldest_ = (history_oldest_ + 1) % table_size;
        --history_count_;
    }
    history_[(history_oldest_ + history_count_) % history_.size()].assign(
        next_serial, static_cast<const std::uint8_t*>(data), length);
    ++history_count_;
    history_bytes_ += length;
    ++next_serial;
    ++held_count_;
    held_bytes_ += length;
    // Copies still due to travel stay, and they always fit the budget (see history_budget).
    std::size_t due = held_count_;
    for (const std::size_t earlier : introduced_) due += earlier;
    while (history_bytes_ > history_budget && history_count_ > due) drop_oldest_sent();
}

int BufferedUdp::send(const void* data, std::size_t length) {
    keep(data, length);
    send_introduced();
    return 0;
}

void BufferedUdp::hold(const void* data, std::size_t length) {
    keep(data, length);
    if (held_count_ >= max_held_count || held_bytes_ >= max_held_bytes) send_introduced();
}

void BufferedUdp::flush_held() {
    if (held_count_ > 0) send_introduced();
}

void BufferedUdp::send_introduced() {
    // With one message a datagram this is the plain three most recent.
    std::size_t n = held_count_;
    for (const std::size_t earlier : introduced_) n += earlier;
    std::rotate(introduced_.rbegin(), introduced_.rbegin() + 1, introduced_.rend());
    introduced_[0] = held_count_;
    held_count_ = 0;
    held_bytes_ = 0;
    send_bundle(std::max<std::size_t>(n, redundancy));
}

void BufferedUdp::resend_recent(int n) {
    flush_held();
    send_bundle(static_cast<std::size_t>(std::max(n, 0)));
}

void BufferedUdp::send_bundle(std::size_t n) {
    // A bundle has at most 255 entries (one count byte) and makes a datagram the receiver
    // accepts; what does not fit goes on in the next one, so that no chosen message is
    // left out. Every kept message fits a bundle alone.
    static_assert(1 + 4 + budget::bundled_message <= max_datagram);
    // One area for every socket of the thread: a buffer kept per socket would hold the
    // size of its largest bundle for the whole session.
    thread_local std::array<std::uint8_t, max_datagram> datagram;
    const std::size_t wanted = std::min(n, history_count_);
    std::size_t size = 1;
    std::size_t k = 0;
    for (std::size_t age = 0; age < wanted; ++age) {
        const Entry& entry = sent(age);
        const std::size_t entry_size = 4 + entry.size();
        if (k == 255 || size + entry_size > max_datagram) {
            datagram[0] = static_cast<std::uint8_t>(k);
            (void)UdpSocket::send(datagram.data(), size);
            size = 1;
            k = 0;
        }
        write_u16(datagram.data() + size, entry.serial);
        write_u16(datagram.data() + size + 2, static_cast<std::uint16_t>(entry.size()));
        if (entry.size() > 0) std::memcpy(datagram.data() + size + 4, entry.data(), entry.size());
        size += entry_size;
        ++k;
    }
    if (k == 0) return;
    datagram[0] = static_cast<std::uint8_t>(k);
    (void)UdpSocket::send(datagram.data(), size);
}

bool BufferedUdp::is_peer(const platform::NetAddress& sender) const {
    // Before the latch the client's data port may still differ from its handshake port;
    // after it, another port of the same address is someone else behind the same NAT.
    return same_peer_ip(sender) && (!peer_port_latched || sender.port == peer.port);
}

const BufferedUdp::Entry* BufferedUdp::find_waiting(std::uint16_t serial) const {
    if (!waiting_) return nullptr;
    const Waiting& slot = (*waiting_)[slot_of(serial)];
    return slot.used && slot.entry.serial == serial ? &slot.entry : nullptr;
}

bool BufferedUdp::next_message_held() const { return find_waiting(expected_serial) != nullptr; }

void BufferedUdp::drop_waiting(std::size_t slot) {
    WaitingTable& table = *waiting_;
    Waiting& waiting = table[slot];
    (waiting.earlier == Waiting::none ? earliest_waiting_ : table[waiting.earlier].later) =
        waiting.later;
    (waiting.later == Waiting::none ? latest_waiting_ : table[waiting.later].earlier) =
        waiting.earlier;
    waiting_bytes_ -= waiting.entry.size();
    --waiting_count_;
    waiting.entry.release();
    waiting.used = false;
}

void BufferedUdp::store_waiting(std::uint16_t serial, const std::uint8_t* bytes, std::size_t size) {
    if (!waiting_) waiting_ = std::make_unique<WaitingTable>();
    while (waiting_count_ > 0 &&
           (waiting_count_ == table_size || waiting_bytes_ + size > reorder_budget))
        drop_waiting(earliest_waiting_);
    const std::size_t slot = slot_of(serial);
    Waiting& waiting = (*waiting_)[slot];
    // Only a serial a whole table behind could still be there, and it can never be used.
    if (waiting.used) drop_waiting(slot);
    waiting.entry.assign(serial, bytes, size);
    waiting.used = true;
    waiting.earlier = latest_waiting_;
    waiting.later = Waiting::none;
    (latest_waiting_ == Waiting::none ? earliest_waiting_ : (*waiting_)[latest_waiting_].later) =
        static_cast<std::uint16_t>(slot);
    latest_waiting_ = static_cast<std::uint16_t>(slot);
    ++waiting_count_;
    waiting_bytes_ += size;
}

void BufferedUdp::store_bundle(const std::uint8_t* datagram, std::size_t length) {
    const std::size_t k = datagram[0];
    std::size_t position = 1;
    for (std::size_t i = 0; i < k; ++i) {
        const std::optional<BundleEntry> entry = entry_at(datagram, length, position);
        if (!entry) return;
        const auto [serial, bytes, size] = *entry;
        // Entries stand newest first: once one is older than expected, so are the rest.
        if (serial_is_older(serial, expected_serial)) return;
        position += 4 + size;
        // The peer keeps only its last 256 messages, so a wider gap can never be filled.
        if (static_cast<std::uint16_t>(serial - expected_serial) >= table_size) continue;
        if (find_waiting(serial) != nullptr) continue;
        store_waiting(serial, bytes, size);
    }
}

bool BufferedUdp::hand_out_in_order(const std::uint8_t* datagram, std::size_t received,
                                    void* buffer, std::size_t& length) {
    // Nearly every datagram of a session in order carries the expected message first and
    // older ones after it. That message goes straight out: storing it in the reorder buffer
    // only to take it back at once costs a copy and a buffer entry for every message read.
    // Anything else takes the general path, which must then see exactly what it would have.
    if (waiting_count_ > 0 || datagram[0] == 0) return false;
    const std::optional<BundleEntry> first = entry_at(datagram, received, 1);
    if (!first || first->serial != expected_serial) return false;
    if (datagram[0] > 1) {
        const std::optional<BundleEntry> second = entry_at(datagram, received, 1 + 4 + first->size);
        if (second && !serial_is_older(second->serial, expected_serial)) return false;
    }
    const std::size_t count = std::min(first->size, length);
    if (count > 0) std::memcpy(buffer, first->bytes, count);
    length = count;
    ++expected_serial;
    return true;
}

int BufferedUdp::receive(void* buffer, std::size_t& length, bool peek,
                         platform::NetAddress* sender) {
    const Entry* next = find_waiting(expected_serial);
    if (next == nullptr) {
        std::array<std::uint8_t, frame_area_size> datagram;
        std::size_t received = max_datagram;
        platform::NetAddress from;
        if (UdpSocket::receive(datagram.data(), received, false, &from) != 0) return 1;
        if (sender != nullptr) *sender = from;
        // A stranger can neither inject messages nor fill the reorder buffer.
        if (!is_peer(from) || received < 2) return 1;
        if (!peer_port_latched) {
            // Until then any port of the peer's address is heard, so whatever else sends
            // from there (another program, a neighbour behind the same NAT, a sender still
            // aiming at the port's previous owner) could take the session's port. Only a
            // bundle carrying the message due may: junk and strays are dropped whole.
            if (!carries(datagram.data(), received, expected_serial)) return 1;
            peer.port = from.port;
            peer_port_latched = true;
        }
        if (!peek && hand_out_in_order(datagram.data(), received, buffer, length)) return 0;
        store_bundle(datagram.data(), received);
        next = find_waiting(expected_serial);
        if (next == nullptr) return 1;
    }
    const std::size_t count = std::min(next->size(), length);
    if (count > 0) std::memcpy(buffer, next->data(), count);
    length = count;
    if (peek) return 0;
    // Everything else waiting lies ahead of the message handed out: only it goes.
    drop_waiting(slot_of(expected_serial));
    ++expected_serial;
    if (waiting_count_ == 0) waiting_.reset();
    return 0;
}

} // namespace zembrola
