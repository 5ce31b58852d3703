// An emulator-side client of the session protocol, written from the wire format alone so
// that it checks the server rather than mirroring it: the text handshake, numbered messages
// in bundles of three (both directions), and message frames with their fields.
//
// It never waits for the server by itself except where a call takes a `timeout_ms`; with an
// in-process server the test runs the server's passes between sending and receiving.
#pragma once

#include "support/raw_peer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola::test_support {

namespace wire {

// NOLINTBEGIN(readability-identifier-naming): the protocol's own message names
// Type codes as they travel.
enum : int {
    USER_QUIT = 0x01,
    USER_JOINED = 0x02,
    USER_INFO = 0x03,
    SERVER_STATUS = 0x04,
    PING_PROBE = 0x05,
    PING_REPLY = 0x06,
    PARTYLINE_CHAT = 0x07,
    GAME_CHAT = 0x08,
    KEEP_ALIVE = 0x09,
    CREATE_GAME = 0x0A,
    QUIT_GAME = 0x0B,
    JOIN_GAME = 0x0C,
    PLAYER_LIST = 0x0D,
    GAME_STATUS = 0x0E,
    KICK_USER = 0x0F,
    GAME_CLOSED = 0x10,
    START_GAME = 0x11,
    GAME_DATA = 0x12,
    GAME_CACHE = 0x13,
    DROP_GAME = 0x14,
    READY_TO_PLAY = 0x15,
    LOGIN_REFUSED = 0x16,
    SERVER_MESSAGE = 0x17,
};
// NOLINTEND(readability-identifier-naming)

// Builds a payload: integers little-endian, texts with their zero.
class FieldWriter {
public:
    FieldWriter& u8(std::uint8_t value);
    FieldWriter& u16(std::uint16_t value);
    FieldWriter& u32(std::uint32_t value);
    FieldWriter& text(std::string_view value); // the bytes and a zero
    FieldWriter& raw(std::string_view bytes);  // as they are, no zero
    FieldWriter& raw(const Bytes& bytes);
    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

private:
    Bytes bytes_;
};

// Reads a payload from the front. Reading past the end sets `overrun` and yields zeros or
// what is left; `text` without a zero takes the rest.
class FieldReader {
public:
    explicit FieldReader(const Bytes& payload) : bytes_(payload) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::string text();
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool overrun() const { return overrun_; }

private:
    const Bytes& bytes_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

struct Message {
    int type = 0; // the type byte read as signed
    std::string name;
    Bytes payload;
    FieldReader fields() const { return FieldReader(payload); }
};

// [type][name][0][payload]
Bytes encode_frame(int type, std::string_view name, const Bytes& payload);
// Nothing when the name has no zero within the frame and within 32 bytes of the type.
std::optional<Message> decode_frame(const Bytes& frame);

struct BundleEntry {
    std::uint16_t serial;
    Bytes frame;
};
// [k] then k times [serial u16][length u16][bytes], newest first.
Bytes encode_bundle(const std::vector<BundleEntry>& newest_first);
// Nothing when the datagram is shorter than its entries claim.
std::optional<std::vector<BundleEntry>> decode_bundle(const Bytes& datagram);

} // namespace wire

class ProtocolClient {
public:
    // Binds 127.0.0.`last_octet`; distinct octets are distinct addresses to the server.
    explicit ProtocolClient(std::uint8_t last_octet);

    // ---- handshake on the server's own port ----
    // Sends `text` and its zero byte.
    void send_handshake(std::uint16_t server_port, std::string_view text = "HELLO0.83");
    // The next reply from the handshake port as text without its zero, if any in time.
    std::optional<std::string> receive_handshake_reply(int timeout_ms);
    // Takes the session port from a "HELLOD00D<port>" reply; false for any other reply.
    bool accept_reply(const std::string& reply);
    // Both steps, for a server that runs on its own.
    bool handshake(std::uint16_t server_port, int timeout_ms);

    // ---- session port ----
    // Numbers the frame and sends it in a bundle with the two sent before it.
    void send_frame(const Bytes& frame);
    // One bundle of the `count` messages sent last (fewer when fewer were sent), newest
    // first, with no new message: how a peer repairs a loss the bundles did not cover.
    void resend_recent(std::size_t count);
    void send(int type, std::string_view name = {}, const Bytes& payload = {});
    void send_user_info(std::string_view name, std::string_view emulator, std::uint8_t conn_type);
    void send_ping_reply() { send(wire::PING_REPLY); }
    void send_keep_alive() { send(wire::KEEP_ALIVE); }
    void send_quit(std::string_view text);
    // Any bytes, as one datagram to the session port, from this client's address.
    void send_datagram(const Bytes& datagram) const;

    // The next message in serial order, each once, reading datagrams for up to `timeout_ms`.
    // A frame that does not decode comes out as type 0.
    std::optional<wire::Message> receive(int timeout_ms = 200);
    // Waits until `count` messages have come, returning as soon as they are there (fewer
    // only when `timeout_ms` runs out), and adds those already waiting behind them, so that
    // a surplus shows in the caller's assertion. For checks of what does arrive.
    std::vector<wire::Message> receive_at_least(std::size_t count, int timeout_ms = 5000);
    // The same, waiting until `count` messages of `type` are among them.
    std::vector<wire::Message> receive_with(int type, std::size_t count, int timeout_ms = 5000);
    // The same, waiting until `enough` holds for what has come.
    using Enough = std::function<bool(const std::vector<wire::Message>&)>;
    std::vector<wire::Message> receive_until(const Enough& enough, int timeout_ms = 5000);
    // Every message that arrives before a wait of `quiet_ms` passes without one: for checks
    // that nothing (more) arrives, and to drop what a test does not look at.
    std::vector<wire::Message> receive_all(int quiet_ms = 20);
    // The next datagram as it came, for checks of what a bundle holds; its messages are
    // taken in as by `receive`.
    std::optional<Bytes> receive_datagram(int timeout_ms = 200);

    // Datagrams from the session port longer than an emulator reads (32767 bytes). Such a
    // client never sees them, so they are counted and dropped unread.
    std::size_t oversized_datagrams() const { return oversized_datagrams_; }

    // Sees every datagram the client reads, whatever port it came from, before the client
    // takes it in: for checks of all the server sends.
    std::function<void(const Bytes& datagram, const platform::NetAddress& from)> on_datagram;

    std::uint16_t session_port() const { return session_port_; }
    void set_session_port(std::uint16_t port) { session_port_ = port; }
    std::uint16_t next_serial() const { return next_serial_; }
    platform::NetAddress address() const { return peer_.address(); }

private:
    std::optional<Bytes> read_datagram(int timeout_ms, platform::NetAddress& from);
    std::optional<wire::Message> take_waiting();
    void store_datagram(const Bytes& datagram, const platform::NetAddress& from);

    RawPeer peer_;
    std::uint16_t server_port_ = 0;
    std::uint16_t session_port_ = 0;
    std::uint16_t next_serial_ = 0;
    std::uint16_t expected_serial_ = 0;
    static constexpr std::size_t history_limit = 64;
    std::deque<wire::BundleEntry> history_; // newest first, at most `history_limit`
    std::map<std::uint16_t, Bytes> waiting_;
    std::size_t oversized_datagrams_ = 0;
};

// Types of the messages, in order, for compact assertions.
std::vector<int> types_of(const std::vector<wire::Message>& messages);

// Waits for `expected` ping probes, or makes sure none comes when none is expected, and
// returns how many came.
int count_probes(ProtocolClient& client, int expected);

} // namespace zembrola::test_support
