// The transport's readers of outside bytes: datagrams into the numbered-message socket, and
// every message it hands out through the frame reader.
//
// Input: pieces of [flags:u8][length:u16le][bytes]; flag bit 0 sends the piece from a
// stranger of another address, bit 1 peeks before each read. With bit 2 the bytes are
// [given:u8][given bytes], padded with zeros to the length, so that a small input can
// carry large messages. With bit 3 the socket then sends the piece back as a message of
// its own (held for the next datagram with bit 4), and its peer checks what travels.
//
// The peer and the stranger have loopback addresses of their own: before the peer's port
// is latched, any port of the peer's address is heard, and on 127.0.0.1 that took in
// datagrams other programs sent to a port this socket had just been given.
#include "fuzz_support.h"
#include "support/raw_peer.h"
#include "transport/buffered_udp.h"
#include "transport/message.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using Entry = std::pair<std::uint16_t, Bytes>;

// The entries a bundle carries whole, read independently of the socket's own reader.
void note_entries(std::span<const std::uint8_t> datagram, std::set<Entry>& carried) {
    if (datagram.size() < 2) return;
    std::size_t position = 1;
    for (std::size_t i = 0; i < datagram[0]; ++i) {
        if (datagram.size() - position < 4) return;
        const auto serial =
            static_cast<std::uint16_t>(datagram[position] | datagram[position + 1] << 8);
        const std::size_t size = datagram[position + 2] | datagram[position + 3] << 8;
        if (datagram.size() - position - 4 < size) return;
        const auto* bytes = datagram.data() + position + 4;
        carried.emplace(serial, Bytes(bytes, bytes + size));
        position += 4 + size;
    }
}

// A frame that parses re-encodes to the same bytes; one that does not is empty.
void check_frame(const Bytes& frame, FuzzLog& log) {
    Message message;
    const std::size_t logged = log.written;
    message.parse(frame.data(), frame.size(), log);
    if (log.written != logged) { // refused, and said so
        FUZZ_CHECK(message.type == 0 && message.name().empty() && message.length() == 0);
        return;
    }
    std::array<std::uint8_t, frame_area_size> area;
    const std::size_t length = message.serialise(area.data(), area.size());
    FUZZ_CHECK(length == frame.size());
    FUZZ_CHECK(std::equal(frame.begin(), frame.end(), area.begin()));
}

// What the socket sent, as its peer reads it back.
class SentCheck {
public:
    void sent(std::uint16_t serial, Bytes message) {
        unseen_.insert(serial);
        recent_[serial % recent_.size()] = {serial, std::move(message)};
    }

    // Every datagram is within the wire's limit and a whole bundle of messages the socket
    // sent under those numbers.
    void read(const Bytes& datagram) {
        FUZZ_CHECK(datagram.size() <= budget::datagram);
        FUZZ_CHECK(!datagram.empty() && datagram[0] > 0);
        std::size_t position = 1;
        for (std::size_t i = 0; i < datagram[0]; ++i) {
            FUZZ_CHECK(datagram.size() - position >= 4);
            const auto serial =
                static_cast<std::uint16_t>(datagram[position] | datagram[position + 1] << 8);
            const std::size_t size = datagram[position + 2] | datagram[position + 3] << 8;
            position += 4;
            FUZZ_CHECK(datagram.size() - position >= size);
            const auto& [kept_serial, kept] = recent_[serial % recent_.size()];
            FUZZ_CHECK(kept_serial == serial);
            const auto* bytes = datagram.data() + position;
            FUZZ_CHECK(std::equal(bytes, bytes + size, kept.begin(), kept.end()));
            unseen_.erase(serial);
            position += size;
        }
        FUZZ_CHECK(position == datagram.size());
    }

    // Nothing the socket was given is lost on the way out.
    void check_all_seen() const { FUZZ_CHECK(unseen_.empty()); }

private:
    // A datagram carries only messages of the socket's history, never older ones.
    std::array<std::pair<std::uint16_t, Bytes>, BufferedUdp::table_size> recent_;
    std::set<std::uint16_t> unseen_;
};

void read_back(RawPeer& peer, std::uint16_t port, SentCheck& check) {
    platform::NetAddress from;
    while (const auto datagram = peer.receive(0, &from))
        if (from.port == port) check.read(*datagram);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzLog log;
    static SocketRegistry registry;
    static RawPeer peer{own_octet::transport_peer};
    static RawPeer stranger{own_octet::transport_stranger};
    static const bool hermetic = loopback_aliases_work();
    FUZZ_CHECK(hermetic);

    BufferedUdp socket{registry, log};
    FUZZ_CHECK(socket.open(0) == 0);
    socket.set_peer(peer.address());
    const auto port = static_cast<std::uint16_t>(socket.local_port());

    FuzzInput input(data, size);
    std::set<Entry> carried;
    SentCheck sent;
    Bytes buffer(32768);
    // Bounded: every piece costs at least three input bytes and is read until none is left.
    while (!input.empty()) {
        const std::uint8_t flags = input.u8();
        const std::size_t length = input.u16() % (max_datagram + 2);
        const bool padded = (flags & 4) != 0;
        const auto piece = input.bytes(padded ? std::min<std::size_t>(input.u8(), length) : length);
        Bytes datagram(piece.begin(), piece.end());
        if (padded) datagram.resize(length);
        const bool foreign = (flags & 1) != 0;
        (foreign ? stranger : peer).send_to(port, datagram);
        if (!foreign) note_entries(datagram, carried);

        for (int reads = 0; reads < 300; ++reads) {
            const std::uint16_t expected = socket.expected_serial;
            Bytes peeked;
            if ((flags & 2) != 0) {
                std::size_t n = buffer.size();
                if (socket.receive(buffer.data(), n, true, nullptr) == 0) {
                    FUZZ_CHECK(socket.expected_serial == expected);
                    peeked.assign(buffer.begin(), buffer.begin() + static_cast<long>(n));
                }
            }
            std::size_t n = buffer.size();
            if (socket.receive(buffer.data(), n, false, nullptr) != 0) break;
            // Strictly in order, once each, and only what the peer sent under that number.
            FUZZ_CHECK(socket.expected_serial == static_cast<std::uint16_t>(expected + 1));
            const Bytes message(buffer.begin(), buffer.begin() + static_cast<long>(n));
            FUZZ_CHECK(carried.count({expected, message}) == 1);
            if ((flags & 2) != 0 && !peeked.empty()) FUZZ_CHECK(peeked == message);
            check_frame(message, log);
        }
        FUZZ_CHECK(socket.waiting_count() <= BufferedUdp::table_size);
        FUZZ_CHECK(socket.waiting_bytes() <= BufferedUdp::reorder_budget);
        FUZZ_CHECK(socket.history_bytes() <= BufferedUdp::history_budget);

        if ((flags & 8) != 0) {
            // The largest message the socket is given is one a bundle of it alone carries.
            datagram.resize(std::min(datagram.size(), budget::bundled_message));
            const std::uint16_t serial = socket.next_serial;
            if ((flags & 16) != 0)
                socket.hold(datagram.data(), datagram.size());
            else
                (void)socket.send(datagram.data(), datagram.size());
            sent.sent(serial, std::move(datagram));
            read_back(peer, port, sent);
        }
    }
    socket.flush_held();
    read_back(peer, port, sent);
    sent.check_all_seen();
    // Whatever is still in the socket's queue goes with it.
    return 0;
}
