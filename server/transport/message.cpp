/*
 * Builds, reads and frames protocol messages, with integers in little-endian order. The put calls
 * append to one byte vector and the take calls move a read position through it. serialise turns
 * the type, the name and the unread payload into a frame, which Frame and send_message pass to a
 * socket. In the other direction receive_message hands a datagram to parse, which rebuilds the
 * message.
 */
#include "transport/message.h"

#include "transport/buffered_udp.h"

#include "transport/socket_udp.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zembrola {

void Message::set_name(std::string_view text) {
    // Without a zero, find gives npos and the minimum falls back to 31.
    text = text.substr(0, std::min(text.find('\0'), name_size - 1));
    name_.assign(text);
}

void Message::put_u8(std::uint8_t value) { payload_.push_back(value); }

void Message::put_u16(std::uint16_t value) {
    put_u8(static_cast<std::uint8_t>(value));
    put_u8(static_cast<std::uint8_t>(value >> 8));
}

void Message::put_u32(std::uint32_t value) {
    put_u16(static_cast<std::uint16_t>(value));
    put_u16(static_cast<std::uint16_t>(value >> 16));
}

void Message::put_text(std::string_view text) {
    put_bytes(text.data(), text.size());
    put_u8(0);
}

void Message::put_bytes(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    payload_.insert(payload_.end(), bytes, bytes + count);
}

void Message::cut_to(std::size_t count) {
    // resize counts from the start of the vector, so the bytes already read are added: with 10
    // stored and 4 read, cut_to(3) leaves 7. The guard keeps a larger count from padding with
    // zeros.
    if (count < length()) payload_.resize(read_position_ + count);
}

// Needs count <= length(), or length() would wrap around. Bytes already read stay stored until the
// last one is taken; the reset then makes earlier payload() pointers stale.
void Message::consume(std::size_t count) {
    read_position_ += count;
    if (read_position_ == payload_.size()) {
        payload_.clear();
        read_position_ = 0;
    }
}

std::size_t Message::take_bytes(void* destination, std::size_t count) {
    const std::size_t k = std::min(count, length());
    if (k == 0) return 0;
    if (destination != nullptr) std::memcpy(destination, payload(), k);
    consume(k);
    return k;
}

std::uint8_t Message::take_u8() {
    std::uint8_t b[1] = {0};
    take_bytes(b, 1);
    return b[0];
}

std::uint16_t Message::take_u16() {
    // The preset zeros stand in for bytes the payload lacks: a lone 0x05 is taken and read as 5.
    std::uint8_t b[2] = {0, 0};
    take_bytes(b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t Message::take_u32() {
    std::uint8_t b[4] = {0, 0, 0, 0};
    take_bytes(b, 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::size_t Message::text_length() const {
    const std::uint8_t* begin = payload();
    const std::uint8_t* zero = std::find(begin, begin + length(), std::uint8_t{0});
    return static_cast<std::size_t>(zero - begin);
}

std::string Message::take_text(std::size_t size) {
    if (size == 0) return {};
    const std::size_t k = std::min(text_length(), size - 1);
    std::string text(reinterpret_cast<const char*>(payload()), k);
    // Skips the terminator too, unless the text ran to the payload's end, where one more byte
    // would overrun it.
    consume(k < length() ? k + 1 : k);
    return text;
}

void Message::clear() {
    type = 0;
    name_.clear();
    payload_.clear();
    read_position_ = 0;
}

std::size_t Message::serialise(std::uint8_t* area, std::size_t area_size) const {
    const std::size_t n = name_.size();
    if (area_size < n + 2) return 0;
    area[0] = static_cast<std::uint8_t>(type & 0xFF);
    std::memcpy(area + 1, name_.data(), n);
    area[n + 1] = 0;
    // Type and terminator take two bytes: a 3-byte name in a 10-byte area leaves 5 for the
    // payload.
    const std::size_t body = std::min(length(), area_size - n - 2);
    if (body > 0) std::memcpy(area + n + 2, payload(), body);
    return n + 2 + body;
}

void Message::parse(const std::uint8_t* bytes, std::size_t count, Log& log) {
    clear();
    // The name's zero must lie within the frame and within 32 bytes after the type byte.
    const std::size_t last = count >= 2 ? std::min(count - 1, name_size) : 0;
    std::size_t zero = 0;
    for (std::size_t i = 1; i <= last && zero == 0; ++i)
        if (bytes[i] == 0) zero = i;
    if (zero == 0) {
        log_message(log, TXT_MALFORMED_FRAME);
        return;
    }
    // Read as signed, so 0xFF becomes -1, which serialise writes as 0xFF again.
    type = static_cast<std::int8_t>(bytes[0]);
    name_.assign(reinterpret_cast<const char*>(bytes + 1), zero - 1);
    put_bytes(bytes + zero + 1, count - zero - 1);
}

void Frame::send_to(UdpSocket& socket) const { (void)socket.send(area_.data(), length_); }

void Frame::hold_on(BufferedUdp& socket) const { socket.hold(area_.data(), length_); }

void send_message(UdpSocket& socket, const Message& message) { Frame(message).send_to(socket); }

int receive_message(UdpSocket& socket, Message& message, bool peek, platform::NetAddress* sender,
                    Log& log) {
    std::array<std::uint8_t, receive_area_size> area;
    std::size_t length = area.size();
    if (socket.receive(area.data(), length, peek, sender) != 0) return 1;
    // A malformed frame still returns 0, with the message emptied by parse.
    message.parse(area.data(), length, log);
    return 0;
}

} // namespace zembrola
