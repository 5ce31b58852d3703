// Numbered messages over one UDP socket. Every datagram carries the newest message and
// the two sent before it, newest first, so a lost datagram is repaired by the next one;
// the receiving side hands messages out strictly in serial order, each exactly once.
//
// A message may also be held back to ride on the next datagram (a broadcast to a player
// who is sent a game frame every few milliseconds anyway). A datagram then carries every
// message it is the first to carry plus those of the two datagrams before it, so each
// message still travels three times.
//
// Messages that do not fit into one datagram together (in bytes, or in the 255 entries of
// the count byte) go in as many as they need, each a bundle of consecutive messages newest
// first, the first one leading with the newest message. Such a round counts as one
// datagram above: a long message still travels three times.
//
// Bundle: [k:u8] then k times [serial:u16le][length:u16le][bytes].
#pragma once

#include "base/budgets.h"
#include "transport/limits.h"
#include "transport/socket_udp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zembrola {

class BufferedUdp : public UdpSocket {
public:
    static constexpr int redundancy = 3;
    static constexpr std::size_t table_size = budget::history_messages;
    // Bytes of message copies one reorder buffer may hold. Honest messages are a few hundred
    // bytes and seldom wait at all; the budget is far above that yet keeps a peer that only
    // sends messages ahead of the gap from holding megabytes. Two full datagrams fit, so the
    // entries of the datagram just read never push each other out.
    static constexpr std::size_t reorder_budget = budget::reorder_bytes;
    // Bytes of message copies the send history may hold. Once over it the oldest copies go,
    // but never one still due to travel: held, or first carried by one of the last two
    // datagrams. Those are at most three rounds of held messages, each round ended by one
    // message of the largest size, and that fits the budget (asserted below); so the
    // budget is a hard bound: history_bytes() <= history_budget after every call, and only
    // copies that have travelled three times are ever dropped.
    static constexpr std::size_t history_budget = budget::history_bytes;

    using UdpSocket::UdpSocket;

    // Numbers the message, keeps a copy and sends a bundle of the most recent three.
    // Always 0: send errors are repaired by the next bundle. A message longer than
    // budget::bundled_message is kept and sent cut to that length.
    int send(const void* data, std::size_t length) override;
    // Numbers the message and keeps it for the next datagram instead of sending one now.
    // A hold that would make that datagram large sends it at once.
    void hold(const void* data, std::size_t length);
    // Sends the held messages, if any, in one datagram.
    void flush_held();
    bool holding() const { return held_count_ > 0; }
    // The `n` most recent messages still kept, in as few bundles as they fit; consumes no
    // serial. Held messages are sent first.
    void resend_recent(int n);
    // The message numbered `expected_serial`, if held or carried by the one datagram this
    // call reads; `buffer` must hold 32768 bytes. Datagrams from another IPv4 address than
    // the peer's are dropped whole. The first datagram that carries the expected message moves
    // the peer to its port and latches it (any other is dropped whole until then): from
    // then on only that address and port are heard. With `peek` the
    // message stays next.
    [[nodiscard]] int receive(void* buffer, std::size_t& length, bool peek,
                              platform::NetAddress* sender) override;
    bool has_data() const override { return waiting_count_ > 0 || readable; }
    // True when the next message in order is already held, so that a receive hands it out
    // without reading the socket. Messages held beyond a gap do not count: they wait for
    // datagrams that only a readable socket can bring.
    bool next_message_held() const;
    // What the reorder buffer holds now: messages, and bytes of their copies.
    std::size_t waiting_count() const { return waiting_count_; }
    std::size_t waiting_bytes() const { return waiting_bytes_; }
    // What the send history holds now: messages, and bytes of their copies.
    std::size_t history_count() const { return history_count_; }
    std::size_t history_bytes() const { return history_bytes_; }

    std::uint16_t next_serial = 0;
    std::uint16_t expected_serial = 0;
    bool peer_port_latched = false;

private:
    // A message and its serial. Game frames and most notices fit in the entry itself, so a
    // session keeping its last 256 messages allocates nothing per message; a larger message
    // gets a heap copy of just its size, since slack kept in each entry of a thousand
    // sessions adds up to megabytes.
    class Entry {
    public:
        std::uint16_t serial = 0;

        void assign(std::uint16_t new_serial, const std::uint8_t* bytes, std::size_t length);
        // Frees a heap copy: an entry no longer in use holds no memory beyond its own.
        void release();
        const std::uint8_t* data() const { return heap_ ? heap_.get() : inline_.data(); }
        std::size_t size() const { return size_; }

    private:
        static constexpr std::size_t inline_size = 44;
        std::uint16_t size_ = 0;
        std::array<std::uint8_t, inline_size> inline_;
        std::unique_ptr<std::uint8_t[]> heap_; // only for a message beyond inline_size
    };

    // Held messages beyond these send the datagram at once: together with the two datagrams
    // before it, a bundle stays well inside the 255 entries and the 32767 bytes the receiver
    // accepts. In a crowd's login burst a player between two frames is told of dozens of
    // arrivals; each datagram sent early for them costs as much as a frame.
    static constexpr std::size_t max_held_count = budget::held_messages;
    static constexpr std::size_t max_held_bytes = budget::held_bytes;
    // What may still be due to travel: the held messages (below the limits above until one
    // more arrives, which may be of the largest size) and two earlier rounds of the same.
    static_assert(redundancy * (max_held_bytes + budget::bundled_message) <= history_budget);
    static_assert(redundancy * max_held_count <= table_size);

    // A message waiting in the reorder buffer. The slot is its serial modulo the table size:
    // every waiting serial lies less than table_size ahead of expected_serial, so no two
    // share a slot. The links keep the order of storing, earliest first.
    struct Waiting {
        static constexpr std::uint16_t none = 0xFFFF;
        Entry entry;
        std::uint16_t earlier = none;
        std::uint16_t later = none;
        bool used = false;
    };
    using WaitingTable = std::array<Waiting, table_size>;
    static_assert(65536 % table_size == 0, "slots must stay consecutive across the wrap");

    bool is_peer(const platform::NetAddress& sender) const;
    void keep(const void* data, std::size_t length);
    Entry& sent(std::size_t age) { // 0 is the newest
        return history_[(history_oldest_ + history_count_ - 1 - age) % history_.size()];
    }
    void drop_oldest_sent();
    // Sends the messages not yet carried, with those of the two datagrams before.
    void send_introduced();
    void send_bundle(std::size_t n);
    // Hands out the expected message when it leads a datagram nothing newer follows and
    // nothing waits; true when it did.
    bool hand_out_in_order(const std::uint8_t* datagram, std::size_t received, void* buffer,
                           std::size_t& length);
    void store_bundle(const std::uint8_t* datagram, std::size_t length);
    void store_waiting(std::uint16_t serial, const std::uint8_t* bytes, std::size_t size);
    static std::size_t slot_of(std::uint16_t serial) { return serial % table_size; }
    const Entry* find_waiting(std::uint16_t serial) const;
    void drop_waiting(std::size_t slot);

    // The last messages sent, a ring of at most table_size slots: history_count_ entries
    // from the oldest at history_oldest_. Slots are added as needed; the byte budget may
    // leave some unused.
    std::vector<Entry> history_;
    std::size_t history_oldest_ = 0;
    std::size_t history_count_ = 0;
    std::size_t history_bytes_ = 0; // sum of the copies in the history
    std::size_t held_count_ = 0;    // newest entries of history_ no datagram carried yet
    std::size_t held_bytes_ = 0;
    // How many messages each of the last two rounds carried first, the latest first.
    std::array<std::size_t, redundancy - 1> introduced_{1, 1};
    // Messages that arrived ahead of a gap. The table costs kilobytes, and an honest session
    // seldom has anything waiting: it exists only while something does.
    std::unique_ptr<WaitingTable> waiting_;
    std::uint16_t earliest_waiting_ = Waiting::none;
    std::uint16_t latest_waiting_ = Waiting::none;
    std::size_t waiting_count_ = 0;
    std::size_t waiting_bytes_ = 0; // sum of the copies waiting
};

// Serial-number arithmetic over 16 bits: `a` comes before `b` when it lies less than half
// the serial space behind it, so the order stays right across the wrap from 65535 to 0.
inline bool serial_is_older(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) < 0;
}

} // namespace zembrola
