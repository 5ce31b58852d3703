/*
 * Encodes and decodes the wire format and keeps one client's side of a session on top of it. A
 * sent frame gets the next serial, goes to the front of the history and travels with the two
 * before it, so the next two bundles make good a lost datagram. Received entries wait in a map by
 * serial and leave it in serial order, each once. Frames need a session port first, from
 * `accept_reply` or `set_session_port`. Reads go through `read_datagram`, so `on_datagram` sees
 * them before any filtering.
 */
#include "support/protocol_client.h"

#include <algorithm>
#include <chrono>

namespace zembrola::test_support {

namespace wire {

FieldWriter& FieldWriter::u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

FieldWriter& FieldWriter::u16(std::uint16_t value) {
    // Low byte first: 0x1234 is written as 34 12.
    u8(static_cast<std::uint8_t>(value & 0xFF));
    return u8(static_cast<std::uint8_t>(value >> 8));
}

FieldWriter& FieldWriter::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xFFFF));
    return u16(static_cast<std::uint16_t>(value >> 16));
}

FieldWriter& FieldWriter::text(std::string_view value) {
    raw(value);
    return u8(0);
}

FieldWriter& FieldWriter::raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

FieldWriter& FieldWriter::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::uint8_t FieldReader::u8() {
    if (position_ >= bytes_.size()) {
        // The flag stays set and the position stays put, so a test can read all its fields and
        // check `overrun` once at the end.
        overrun_ = true;
        return 0;
    }
    return bytes_[position_++];
}

std::uint16_t FieldReader::u16() {
    // Read in a statement of its own, because the two operands of `|` may be evaluated in either
    // order and the bytes could be swapped.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
}

std::uint32_t FieldReader::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

std::string FieldReader::text() {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
    const auto zero = std::find(begin, bytes_.end(), std::uint8_t{0});
    std::string value(begin, zero);
    // Goes past the zero only if there was one, so the position never passes the end and
    // `remaining` cannot wrap.
    position_ += value.size();
    if (zero == bytes_.end())
        overrun_ = true;
    else
        ++position_;
    return value;
}

Bytes encode_frame(int type, std::string_view name, const Bytes& payload) {
    FieldWriter frame;
    frame.u8(static_cast<std::uint8_t>(type)).text(name).raw(payload);
    return frame.bytes();
}

std::optional<Message> decode_frame(const Bytes& frame) {
    // The type byte and 32 more: the zero may stand at index 1 to 32, which allows names of up to
    // 31 bytes.
    const std::size_t reach = std::min<std::size_t>(frame.size(), 33);
    const auto end = frame.begin() + static_cast<std::ptrdiff_t>(reach);
    if (frame.size() < 2) return std::nullopt;
    const auto zero = std::find(frame.begin() + 1, end, std::uint8_t{0});
    if (zero == end) return std::nullopt;
    Message message;
    // Through a signed byte, so 0xFF comes out as -1 and not as 255.
    message.type = static_cast<std::int8_t>(frame[0]);
    message.name.assign(frame.begin() + 1, zero);
    message.payload.assign(zero + 1, frame.end());
    return message;
}

Bytes encode_bundle(const std::vector<BundleEntry>& newest_first) {
    FieldWriter datagram;
    // The count has one byte and each length two, so callers must stay within 255 entries and
    // 65535 bytes a frame; larger values would be cut off.
    datagram.u8(static_cast<std::uint8_t>(newest_first.size()));
    for (const BundleEntry& entry : newest_first)
        datagram.u16(entry.serial)
            .u16(static_cast<std::uint16_t>(entry.frame.size()))
            .raw(entry.frame);
    return datagram.bytes();
}

std::optional<std::vector<BundleEntry>> decode_bundle(const Bytes& datagram) {
    // A lone count byte is refused, even when it is 0.
    if (datagram.size() < 2) return std::nullopt;
    std::vector<BundleEntry> entries;
    std::size_t position = 1;
    for (int i = 0; i < datagram[0]; ++i) {
        // `position` never exceeds the size here, so the subtraction cannot wrap. Bytes after the
        // last counted entry are ignored.
        if (datagram.size() - position < 4) return std::nullopt;
        const auto* p = datagram.data() + position;
        const auto serial = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        const std::size_t length = static_cast<std::size_t>(p[2] | p[3] << 8);
        position += 4;
        if (datagram.size() - position < length) return std::nullopt;
        const auto begin = datagram.begin() + static_cast<std::ptrdiff_t>(position);
        entries.push_back(
            BundleEntry{serial, Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))});
        position += length;
    }
    return entries;
}

} // namespace wire

namespace {

// Compares serials across their wrap: 65535 is before 2, since the difference 65533 reads as -3 in
// 16 signed bits. This holds while the two are less than 32768 apart.
bool serial_before(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) < 0;
}

} // namespace

ProtocolClient::ProtocolClient(std::uint8_t last_octet) : peer_(last_octet) {}

void ProtocolClient::send_handshake(std::uint16_t server_port, std::string_view text) {
    server_port_ = server_port;
    Bytes datagram(text.begin(), text.end());
    datagram.push_back(0);
    peer_.send_to(server_port, datagram);
}

std::optional<std::string> ProtocolClient::receive_handshake_reply(int timeout_ms) {
    platform::NetAddress from;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Bounds the loop when datagrams keep coming from other ports, since those already queued can
    // still be read after the deadline.
    for (int reads = 0; reads < 64; ++reads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto datagram =
            read_datagram(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), from);
        if (!datagram) return std::nullopt;
        // A datagram from the session port can arrive ahead of the reply. Its messages are kept
        // for `receive`, provided that the session port is already known.
        if (from.port != server_port_) {
            store_datagram(*datagram, from);
            continue;
        }
        const auto zero = std::find(datagram->begin(), datagram->end(), std::uint8_t{0});
        return std::string(datagram->begin(), zero);
    }
    return std::nullopt;
}

bool ProtocolClient::accept_reply(const std::string& reply) {
    static constexpr std::string_view prefix = "HELLOD00D";
    // One to five digits must follow the prefix, so the sum below stays at 99999 or less and
    // cannot overflow before the range check. "HELLOD00D27888" gives port 27888.
    if (!reply.starts_with(prefix) || reply.size() == prefix.size() ||
        reply.size() > prefix.size() + 5)
        return false;
    unsigned port = 0;
    for (const char c : reply.substr(prefix.size())) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    session_port_ = static_cast<std::uint16_t>(port);
    return true;
}

bool ProtocolClient::handshake(std::uint16_t server_port, int timeout_ms) {
    send_handshake(server_port);
    const auto reply = receive_handshake_reply(timeout_ms);
    return reply && accept_reply(*reply);
}

void ProtocolClient::send_frame(const Bytes& frame) {
    // The newest goes in front, the order in which a bundle lists its entries. The serial wraps
    // from 65535 to 0.
    history_.push_front(wire::BundleEntry{next_serial_++, frame});
    if (history_.size() > history_limit) history_.pop_back();
    resend_recent(3);
}

void ProtocolClient::resend_recent(std::size_t count) {
    // The first bundle of a session holds one message and the second two, as the history has no
    // more yet.
    const auto end =
        history_.begin() + static_cast<std::ptrdiff_t>(std::min(count, history_.size()));
    send_datagram(wire::encode_bundle({history_.begin(), end}));
}

void ProtocolClient::send(int type, std::string_view name, const Bytes& payload) {
    send_frame(wire::encode_frame(type, name, payload));
}

void ProtocolClient::send_user_info(std::string_view name, std::string_view emulator,
                                    std::uint8_t conn_type) {
    // The writer converts to `const Bytes&`, and the temporary lives until `send` has returned.
    send(wire::USER_INFO, name, wire::FieldWriter().text(emulator).u8(conn_type));
}

void ProtocolClient::send_quit(std::string_view text) {
    send(wire::USER_QUIT, {}, wire::FieldWriter().u16(0xFFFF).text(text));
}

void ProtocolClient::send_datagram(const Bytes& datagram) const {
    peer_.send_to(session_port_, datagram);
}

void ProtocolClient::store_datagram(const Bytes& datagram, const platform::NetAddress& from) {
    // Port 0 means that there is no session yet.
    if (session_port_ == 0 || from.port != session_port_) return;
    if (datagram.size() > 32767) {
        ++oversized_datagrams_;
        return;
    }
    const auto entries = wire::decode_bundle(datagram);
    if (!entries) return;
    // Bundles repeat earlier messages, so serials already delivered are dropped, and `emplace`
    // keeps the first copy of one still waiting. With 5 expected, a bundle of 6, 5 and 4 adds 6
    // and 5.
    for (const wire::BundleEntry& entry : *entries)
        if (!serial_before(entry.serial, expected_serial_))
            waiting_.emplace(entry.serial, entry.frame);
}

std::optional<wire::Message> ProtocolClient::take_waiting() {
    // A missing serial holds back all that follow it until a later bundle brings it.
    const auto it = waiting_.find(expected_serial_);
    if (it == waiting_.end()) return std::nullopt;
    auto message = wire::decode_frame(it->second);
    waiting_.erase(it);
    // Moves on even when the frame did not decode, or one bad frame would block the session for
    // good.
    ++expected_serial_;
    return message ? *message : wire::Message{};
}

std::optional<wire::Message> ProtocolClient::receive(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int reads = 0; reads < 1024; ++reads) {
        // Comes before reading, because one datagram can bring several messages and the later ones
        // need no further wait.
        if (auto message = take_waiting()) return message;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        platform::NetAddress from;
        auto datagram =
            read_datagram(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), from);
        if (!datagram) return std::nullopt;
        store_datagram(*datagram, from);
    }
    return std::nullopt;
}

// The messages stored here are still returned by the next calls of `receive`.
std::optional<Bytes> ProtocolClient::receive_datagram(int timeout_ms) {
    platform::NetAddress from;
    auto datagram = read_datagram(timeout_ms, from);
    if (datagram) store_datagram(*datagram, from);
    return datagram;
}

std::optional<Bytes> ProtocolClient::read_datagram(int timeout_ms, platform::NetAddress& from) {
    auto datagram = peer_.receive(timeout_ms, &from);
    if (datagram && on_datagram) on_datagram(*datagram, from);
    return datagram;
}

std::vector<wire::Message> ProtocolClient::receive_until(const Enough& enough, int timeout_ms) {
    std::vector<wire::Message> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before each wait, so one that already holds costs no time.
    for (int i = 0; i < 4096 && !enough(messages); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto message = receive(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (!message) break;
        messages.push_back(std::move(*message));
    }
    // Collects the surplus without waiting: messages that have already arrived, beyond those asked
    // for.
    for (int i = 0; i < 4096; ++i) {
        auto message = receive(0);
        if (!message) break;
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::vector<wire::Message> ProtocolClient::receive_at_least(std::size_t count, int timeout_ms) {
    return receive_until(
        [count](const std::vector<wire::Message>& messages) { return messages.size() >= count; },
        timeout_ms);
}

std::vector<wire::Message> ProtocolClient::receive_with(int type, std::size_t count,
                                                        int timeout_ms) {
    return receive_until(
        [type, count](const std::vector<wire::Message>& messages) {
            // Messages of other types do not count but stay in the result, in their place.
            return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                          [type](const wire::Message& message) {
                                                              return message.type == type;
                                                          })) >= count;
        },
        timeout_ms);
}

std::vector<wire::Message> ProtocolClient::receive_all(int quiet_ms) {
    std::vector<wire::Message> messages;
    for (int i = 0; i < 4096; ++i) {
        // The quiet time starts anew with each message. Datagrams that bring just repeats do not
        // extend it.
        auto message = receive(quiet_ms);
        if (!message) break;
        messages.push_back(std::move(*message));
    }
    return messages;
}

int count_probes(ProtocolClient& client, int expected) {
    // With a count of 0 `receive_with` would return without waiting, so a late probe could be
    // missed; `receive_all` listens through a quiet time instead.
    const auto heard =
        expected > 0 ? client.receive_with(wire::PING_PROBE, static_cast<std::size_t>(expected))
                     : client.receive_all();
    int probes = 0;
    for (const auto& message : heard) probes += message.type == wire::PING_PROBE;
    return probes;
}

std::vector<int> types_of(const std::vector<wire::Message>& messages) {
    std::vector<int> types;
    for (const auto& message : messages) types.push_back(message.type);
    return types;
}

} // namespace zembrola::test_support
