// One protocol message: a type, the user name of its header and a payload that is
// written at its end and read from its front. Reading past the end yields zeros and
// empty texts; callers that must notice short payloads check `length` first.
#pragma once

#include "base/log.h"
#include "platform/platform.h"
#include "transport/limits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

class BufferedUdp;

class UdpSocket;

class Message {
public:
    static constexpr std::size_t name_size = 32; // field size, terminator included

    std::int32_t type = 0;

    const std::string& name() const { return name_; }
    // Keeps at most 31 bytes, up to the first zero.
    void set_name(std::string_view text);

    void put_u8(std::uint8_t value);
    void put_u16(std::uint16_t value);
    void put_u32(std::uint32_t value);
    void put_text(std::string_view text); // the bytes and a zero
    void put_bytes(const void* data, std::size_t count);
    // Takes back what was put after the first `count` bytes still to be read.
    void cut_to(std::size_t count);

    std::uint8_t take_u8();
    std::uint16_t take_u16();
    std::uint32_t take_u32();
    // Copies up to `count` bytes (fewer when the payload holds fewer) and removes them;
    // returns how many were taken. `destination` may be null to skip bytes.
    std::size_t take_bytes(void* destination, std::size_t count);
    // A text of at most `size` - 1 bytes. An over-long text loses the byte after the kept
    // ones; its remaining bytes stay at the front and are read as the next field.
    std::string take_text(std::size_t size);
    // Bytes before the first zero of the payload, or the whole length without one.
    std::size_t text_length() const;

    std::size_t length() const { return payload_.size() - read_position_; }
    const std::uint8_t* payload() const { return payload_.data() + read_position_; }
    void clear();

    // Writes the frame (type byte, name and zero, payload cut to fit) and returns its length.
    std::size_t serialise(std::uint8_t* area, std::size_t area_size) const;
    // Fills the message from one frame. A frame whose name does not end within it (or
    // within 32 bytes) is logged and becomes an empty message of type 0.
    void parse(const std::uint8_t* bytes, std::size_t count, Log& log);

private:
    void consume(std::size_t count);

    std::string name_;
    std::vector<std::uint8_t> payload_;
    std::size_t read_position_ = 0;
};

// A message framed once, to be sent to one socket or many.
class Frame {
public:
    explicit Frame(const Message& message) : length_(message.serialise(area_.data(), max_frame)) {}
    const std::uint8_t* data() const { return area_.data(); }
    std::size_t size() const { return length_; }
    // Sends the frame; the send result is ignored (a session repairs losses itself).
    void send_to(UdpSocket& socket) const;
    // Keeps the frame for the socket's next datagram (see BufferedUdp::hold).
    void hold_on(BufferedUdp& socket) const;

private:
    std::array<std::uint8_t, frame_area_size> area_;
    std::size_t length_;
};

// Frames the message and sends it; the send result is ignored.
void send_message(UdpSocket& socket, const Message& message);
// 0 with the message filled, or 1 when the socket has none (the message is untouched).
[[nodiscard]] int receive_message(UdpSocket& socket, Message& message, bool peek,
                                  platform::NetAddress* sender, Log& log);

} // namespace zembrola
