// What the load generator and the relay floor share: the wire pieces they speak (message
// frames in numbered bundles), the input every simulated player sends, the model that says
// which combined frame each player must receive, and the floor's own combining.
//
// The checker and the floor's relay are written apart on purpose: the checker derives each
// expected frame from the frame number alone, the relay combines queued input the way a
// server does, so a slip in one cannot hide in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace zembrola::load {

using Bytes = std::vector<std::uint8_t>;

namespace wire {
// NOLINTBEGIN(readability-identifier-naming): the protocol's own message names
enum : std::uint8_t {
    USER_QUIT = 0x01,
    USER_INFO = 0x03,
    SERVER_STATUS = 0x04,
    PING_PROBE = 0x05,
    PING_REPLY = 0x06,
    KEEP_ALIVE = 0x09,
    CREATE_GAME = 0x0A,
    QUIT_GAME = 0x0B,
    JOIN_GAME = 0x0C,
    START_GAME = 0x11,
    GAME_DATA = 0x12,
    GAME_CACHE = 0x13,
    DROP_GAME = 0x14,
    READY_TO_PLAY = 0x15,
    LOGIN_REFUSED = 0x16,
};
// NOLINTEND(readability-identifier-naming)
} // namespace wire

// Little-endian fields, texts with their zero.
class Payload {
public:
    Payload& u8(std::uint8_t value);
    Payload& u16(std::uint16_t value);
    Payload& u32(std::uint32_t value);
    Payload& text(std::string_view value);
    Payload& raw(std::span<const std::uint8_t> bytes);
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Reads fields from the front; past the end it yields zeros and sets `short_read`.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::string_view text();
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }
    bool short_read() const { return short_read_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool short_read_ = false;
};

// [type][name][0][payload]
Bytes encode_frame(std::uint8_t type, std::string_view name, const Bytes& payload);
struct FrameView {
    std::uint8_t type = 0;
    std::string_view name;
    std::span<const std::uint8_t> payload;
};
// False when the name has no zero within the frame's first 33 bytes.
bool decode_frame(std::span<const std::uint8_t> frame, FrameView& out);

// Numbers each message and sends it with the two before it, newest first.
class BundleSender {
public:
    // The datagram that carries `frame` and its two predecessors.
    const Bytes& add(Bytes frame);

private:
    std::uint16_t next_serial_ = 0;
    std::deque<std::pair<std::uint16_t, Bytes>> recent_; // newest first, at most three
    Bytes datagram_;
};

// Puts messages back into serial order and hands each out once.
class BundleReceiver {
public:
    // Calls `handle` for every message that this datagram makes available, in order.
    // False when the datagram is not a well-formed bundle (what fits is still used).
    bool feed(std::span<const std::uint8_t> datagram,
              const std::function<void(std::span<const std::uint8_t>)>& handle);

private:
    std::uint16_t expected_ = 0;
    std::map<std::uint16_t, Bytes> waiting_;
};

// The input of one player: `frame_size` bytes per frame, held for `hold` frames in a row so
// that repeated packets (sent as cache positions) occur as they do with real input.
struct InputPattern {
    int frame_size = 2;
    int hold = 4;
    std::uint8_t byte(std::uint32_t player_key, std::uint64_t frame, int index) const;
    void append_frames(std::uint32_t player_key, std::uint64_t first, int count, Bytes& out) const;
};

// The lock-step rules as seen from outside: with game frames counted from 1 and player p's
// first due frame `first_frame(p)` = (frame_delay + 1) x conn_type - 1, combined frame F
// holds in slot j the input frame F - first_frame(j) of player j, or zeros while
// F < first_frame(j); player q receives the frames from first_frame(q) on, `conn_type` of
// them per packet, as GAME_DATA or as a GAME_CACHE position of an earlier GAME_DATA.
class GameChecker {
public:
    struct Player {
        std::uint32_t key = 0; // input pattern of this player
        int conn_type = 1;
        int frame_delay = 0;
    };
    GameChecker(InputPattern pattern, std::vector<Player> players);

    // Player `slot` sent its packet number `packets_sent(slot)` at `time_us`.
    void sent(int slot, std::int64_t time_us);
    // The input bytes of player `slot`'s next packet.
    Bytes next_packet(int slot) const;
    std::uint64_t packets_sent(int slot) const { return state_[slot].packets_sent; }

    // A GAME_DATA payload (length field included) or GAME_CACHE payload that reached player
    // `slot` at `time_us`. Lags of the checked frames go to `lags_us`.
    void received_data(int slot, std::span<const std::uint8_t> payload, std::int64_t time_us,
                       std::vector<std::int64_t>& lags_us);
    void received_cache(int slot, std::span<const std::uint8_t> payload, std::int64_t time_us,
                        std::vector<std::int64_t>& lags_us);

    // Packets player `slot` must have received, given what every player has sent.
    std::uint64_t packets_due(int slot) const;
    std::uint64_t packets_received(int slot) const { return state_[slot].packets_received; }
    // Combined frames that differed from the model (or could not be placed).
    std::uint64_t mismatches() const { return mismatches_; }
    std::size_t players() const { return players_.size(); }

private:
    struct State {
        std::uint64_t packets_sent = 0;
        std::uint64_t packets_received = 0;
        std::uint64_t frames_received = 0;
        std::vector<std::int64_t> sent_at; // ring of send times by packet number
        std::deque<Bytes> cache;           // GAME_DATA payloads received, oldest first
    };
    std::int64_t first_frame(int slot) const;
    void check_packet(int slot, std::span<const std::uint8_t> bytes, std::int64_t time_us,
                      std::vector<std::int64_t>& lags_us);

    InputPattern pattern_;
    std::vector<Player> players_;
    std::vector<State> state_;
    std::uint64_t mismatches_ = 0;
    Bytes expected_;
};

// The floor's relay for one game: queues each player's input and, as soon as every due
// player has a frame, builds the combined frame and gathers it per player into packets of
// `conn_type` frames. No caches, no time-outs, no mapping of slots.
class LockstepRelay {
public:
    using Send = std::function<void(int slot, const Bytes& game_data_payload)>;
    LockstepRelay(std::vector<std::pair<int, int>> conn_type_and_delay, Send send);
    // A GAME_DATA payload (length field included) from player `slot`.
    void input(int slot, std::span<const std::uint8_t> payload);

private:
    struct Player {
        int conn_type = 1;
        std::int64_t next_frame = 0;
        int frame_size = -1;
        Bytes queue;
        std::size_t queue_front = 0;
        Bytes output;
    };
    void run();

    std::vector<Player> players_;
    Send send_;
    std::int64_t frame_ = 1;
    Bytes combined_;
};

} // namespace zembrola::load
