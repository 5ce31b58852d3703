/*
 * Builds and reads little-endian frames and numbered bundles, generates repeatable player input,
 * and works out lock-step play in two independent ways. GameChecker keeps counters per slot: the
 * caller takes next_packet, sends it and then calls sent, since both the input and its send time
 * are numbered by packets_sent. Packets that come back are compared with input recomputed from the
 * frame number, and each good frame yields a lag. LockstepRelay instead queues the real input
 * bytes and moves one shared frame counter forward as far as the queues allow, calling its send
 * callback whenever a player's packet is full.
 */
#include "lockstep.h"

#include <algorithm>
#include <cstring>

namespace zembrola::load {

Payload& Payload::u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

// The low byte goes first whatever the host's byte order: 0x1234 is stored as 34 12.
Payload& Payload::u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
}

Payload& Payload::u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

// The zero is the only end mark, so a value with a zero inside would be read back cut short there.
Payload& Payload::text(std::string_view value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    bytes_.push_back(0);
    return *this;
}

Payload& Payload::raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// The wider integer reads all come down to this one, so the bounds check stands here alone. With
// one byte 0x34 left, u16() gives 0x0034 and short_read_ stays set from then on.
std::uint8_t Fields::u8() {
    if (position_ >= bytes_.size()) {
        short_read_ = true;
        return 0;
    }
    return bytes_[position_++];
}

// The low byte is read in a statement of its own because C++ does not fix which operand of | is
// evaluated first; two reads in one expression could swap the bytes. u32() does the same with its
// halves.
std::uint16_t Fields::u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
}

std::uint32_t Fields::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

// The view points into the caller's bytes and lives no longer than they do. A text without its
// zero takes everything that is left; otherwise the position also steps over the zero.
std::string_view Fields::text() {
    const auto rest = bytes_.subspan(position_);
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(zero - rest.begin());
    position_ += zero == rest.end() ? length : length + 1;
    return {reinterpret_cast<const char*>(rest.data()), length};
}

// The 2 reserved bytes are the type and the zero after the name. An empty name still costs that
// zero: type 0x12 with no name starts 12 00.
Bytes encode_frame(std::uint8_t type, std::string_view name, const Bytes& payload) {
    Bytes frame;
    frame.reserve(2 + name.size() + payload.size());
    frame.push_back(type);
    frame.insert(frame.end(), name.begin(), name.end());
    frame.push_back(0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The search starts at index 1, so a type byte of 0 is not taken for the end of the name. Within
// 33 bytes the zero stands at index 32 at the latest, which allows names of up to 31 bytes. The
// views in out point into frame, and out is left untouched on failure.
bool decode_frame(std::span<const std::uint8_t> frame, FrameView& out) {
    if (frame.size() < 2) return false;
    const auto reach = frame.first(std::min<std::size_t>(frame.size(), 33));
    const auto zero = std::find(reach.begin() + 1, reach.end(), std::uint8_t{0});
    if (zero == reach.end()) return false;
    const auto name_end = static_cast<std::size_t>(zero - frame.begin());
    out.type = frame[0];
    out.name = {reinterpret_cast<const char*>(frame.data() + 1), name_end - 1};
    out.payload = frame.subspan(name_end + 1);
    return true;
}

// The reference returned is to a member that the next call overwrites, so the datagram must be
// sent or copied before then. The third call, for example, yields the count 3 and then serials 2,
// 1 and 0.
const Bytes& BundleSender::add(Bytes frame) {
    recent_.emplace_front(next_serial_++, std::move(frame));
    // Keeping three means a message is still delivered when two datagrams in a row are lost. The
    // first two datagrams carry only one and two messages.
    if (recent_.size() > 3) recent_.pop_back();
    datagram_.clear();
    datagram_.push_back(static_cast<std::uint8_t>(recent_.size()));
    for (const auto& [serial, bytes] : recent_) {
        // The length field has 16 bits, so a frame has to stay within 65535 bytes.
        const auto length = static_cast<std::uint16_t>(bytes.size());
        datagram_.insert(datagram_.end(),
                         {static_cast<std::uint8_t>(serial), static_cast<std::uint8_t>(serial >> 8),
                          static_cast<std::uint8_t>(length),
                          static_cast<std::uint8_t>(length >> 8)});
        datagram_.insert(datagram_.end(), bytes.begin(), bytes.end());
    }
    return datagram_;
}

namespace {

// Compares across the wrap of the 16-bit counter by the sign of the difference. 65535 against 0
// gives -1 and is before it; 1 against 65535 gives 2 and is not.
bool serial_before(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) < 0;
}

} // namespace

// Works in two passes: entries are first stored by serial, then the run that starts at expected_
// is handed out. The second pass also runs after a malformed entry, so the entries read before it
// are not lost.
bool BundleReceiver::feed(std::span<const std::uint8_t> datagram,
                          const std::function<void(std::span<const std::uint8_t>)>& handle) {
    bool whole = datagram.size() >= 2;
    if (whole) {
        std::size_t position = 1;
        for (int i = 0; i < datagram[0]; ++i) {
            // position does not pass the end of the datagram, because each step forward is checked
            // first; that keeps this unsigned subtraction from wrapping.
            if (datagram.size() - position < 4) {
                whole = false;
                break;
            }
            const auto* p = datagram.data() + position;
            const auto serial = static_cast<std::uint16_t>(p[0] | p[1] << 8);
            const std::size_t length = static_cast<std::size_t>(p[2] | p[3] << 8);
            position += 4;
            if (datagram.size() - position < length) {
                whole = false;
                break;
            }
            // Entries stand newest first: once one is old, the rest are older.
            if (serial_before(serial, expected_)) break;
            // try_emplace leaves an entry that is already there alone, so the repeats carried by
            // later bundles change nothing.
            if (waiting_.size() < 256 || waiting_.count(serial))
                waiting_.try_emplace(
                    serial, datagram.begin() + static_cast<std::ptrdiff_t>(position),
                    datagram.begin() + static_cast<std::ptrdiff_t>(position + length));
            position += length;
        }
    }
    // Stops at the first missing serial. With 5 and 7 waiting and 5 expected, 5 is handed out and
    // 7 stays until 6 arrives.
    for (auto it = waiting_.find(expected_); it != waiting_.end(); it = waiting_.find(expected_)) {
        // The message is moved out, its entry erased and the counter advanced before the call, so
        // the receiver is already in its next state when the handler runs. The handler's span is
        // valid only during the call.
        const Bytes message = std::move(it->second);
        waiting_.erase(it);
        ++expected_;
        handle(message);
    }
    return whole;
}

// A pure function of its arguments, which is what lets the checker recompute a byte instead of
// remembering what was sent. Adding 1 to each argument keeps a zero from wiping out its factor.
std::uint8_t InputPattern::byte(std::uint32_t player_key, std::uint64_t frame, int index) const {
    std::uint64_t x = (static_cast<std::uint64_t>(player_key) + 1) * 0x9E3779B97F4A7C15ULL;
    // Dividing by hold makes the input repeat: with hold 4, frames 0 to 3 give quotient 0 and
    // frame 4 gives 1. A hold below 1 counts as 1, which avoids a division by zero.
    x ^= (frame / static_cast<std::uint64_t>(std::max(hold, 1)) + 1) * 0xC2B2AE3D27D4EB4FULL;
    x ^= (static_cast<std::uint64_t>(index) + 1) * 0x165667B19E3779F9ULL;
    // The shifts and the multiplication carry the high bits down, since only the lowest byte is
    // returned.
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
    return static_cast<std::uint8_t>(x);
}

// Bytes are appended frame by frame, and out keeps what it already held.
void InputPattern::append_frames(std::uint32_t player_key, std::uint64_t first, int count,
                                 Bytes& out) const {
    for (int f = 0; f < count; ++f)
        for (int i = 0; i < frame_size; ++i)
            out.push_back(byte(player_key, first + static_cast<std::uint64_t>(f), i));
}

namespace {

// Send times are kept for this many of a player's latest packets.
constexpr std::size_t send_time_ring = 4096;
// A cache position travels as one byte, so 256 entries are as many as it can address.
constexpr std::size_t cache_entries = 256;
// In bytes, per player: 1,048,576 of unconsumed input.
constexpr std::size_t max_queued_input = 1 << 20;

} // namespace

// state_ takes its size from the member players_, not from the parameter, which has been moved
// from by then. This relies on players_ being declared before state_.
GameChecker::GameChecker(InputPattern pattern, std::vector<Player> players)
    : pattern_(pattern), players_(std::move(players)), state_(players_.size()) {
    // The ring gets its full size at once, so that an index taken modulo send_time_ring is in
    // range from the first packet.
    for (State& state : state_) state.sent_at.assign(send_time_ring, 0);
}

// Connection type 2 with delay 1 gives (1 + 1) x 2 - 1 = 3, while type 1 with delay 0 gives 0 and
// is raised to 1.
std::int64_t GameChecker::first_frame(int slot) const {
    const Player& p = players_[slot];
    // Game frames count from 1; a player whose first frame would come earlier joins at 1.
    return std::max<std::int64_t>(1,
                                  (p.frame_delay + 1) * static_cast<std::int64_t>(p.conn_type) - 1);
}

// Belongs after next_packet for the same packet, because it moves the count on. Packet 4096 reuses
// the ring entry of packet 0.
void GameChecker::sent(int slot, std::int64_t time_us) {
    State& state = state_[slot];
    state.sent_at[state.packets_sent % send_time_ring] = time_us;
    ++state.packets_sent;
}

// Changes nothing, so a second call before sent() returns the same bytes. With connection type 3
// and two packets sent, it holds input frames 6, 7 and 8.
Bytes GameChecker::next_packet(int slot) const {
    const Player& p = players_[slot];
    Bytes packet;
    pattern_.append_frames(p.key,
                           state_[slot].packets_sent * static_cast<std::uint64_t>(p.conn_type),
                           p.conn_type, packet);
    return packet;
}

// Two players of type 1 whose first frame is 1, with 10 and 7 packets sent, have input up to but
// not including frames 11 and 8. The smaller bound counts, so 7 packets are due to each.
std::uint64_t GameChecker::packets_due(int slot) const {
    std::int64_t producible = INT64_MAX; // first game frame some player has no input for
    for (std::size_t j = 0; j < players_.size(); ++j)
        producible = std::min<std::int64_t>(producible,
                                            first_frame(static_cast<int>(j)) +
                                                static_cast<std::int64_t>(state_[j].packets_sent) *
                                                    players_[j].conn_type);
    // A player whose first frame lies beyond the bound is due nothing yet; the division then
    // leaves out a packet that is only partly filled.
    const std::int64_t frames = std::max<std::int64_t>(0, producible - first_frame(slot));
    return static_cast<std::uint64_t>(frames / players_[slot].conn_type);
}

void GameChecker::received_data(int slot, std::span<const std::uint8_t> payload,
                                std::int64_t time_us, std::vector<std::int64_t>& lags_us) {
    Fields fields(payload);
    const std::size_t length = fields.u16();
    // The stated length is capped at what arrived, as first() must not reach past the span. A
    // shortened packet then fails the size check in check_packet.
    const auto bytes = fields.rest().first(std::min(length, fields.rest().size()));
    State& state = state_[slot];
    // Each GAME_DATA enters the cache whether it matches or not, because positions count packets
    // in order of arrival. Once 256 are held, the oldest goes and the rest move down by one.
    if (state.cache.size() == cache_entries) state.cache.pop_front();
    state.cache.emplace_back(bytes.begin(), bytes.end());
    check_packet(slot, bytes, time_us, lags_us);
}

void GameChecker::received_cache(int slot, std::span<const std::uint8_t> payload,
                                 std::int64_t time_us, std::vector<std::int64_t>& lags_us) {
    Fields fields(payload);
    const std::size_t position = fields.u8();
    State& state = state_[slot];
    if (fields.short_read() || position >= state.cache.size()) {
        check_packet(slot, {}, time_us, lags_us); // cannot be placed: counts as wrong
        return;
    }
    const Bytes entry = state.cache[position];
    check_packet(slot, entry, time_us, lags_us);
}

// Takes packets in order of arrival, since frames_received alone says which game frame comes next
// for this slot.
void GameChecker::check_packet(int slot, std::span<const std::uint8_t> bytes, std::int64_t time_us,
                               std::vector<std::int64_t>& lags_us) {
    State& state = state_[slot];
    const int frames = players_[slot].conn_type;
    const std::size_t n = players_.size();
    const std::size_t b = static_cast<std::size_t>(pattern_.frame_size);
    ++state.packets_received;
    // A packet of the wrong size counts all its frames as wrong but still advances the frame
    // number, so the next packet is compared with the right frames. Type 2 with 2-byte input and 2
    // players needs 2 x 2 x 2 = 8 bytes.
    if (bytes.size() != static_cast<std::size_t>(frames) * b * n) {
        mismatches_ += static_cast<std::uint64_t>(frames);
        state.frames_received += static_cast<std::uint64_t>(frames);
        return;
    }
    for (int k = 0; k < frames; ++k) {
        const std::int64_t game_frame =
            first_frame(slot) + static_cast<std::int64_t>(state.frames_received++);
        expected_.assign(b * n, 0);
        bool inputs_sent = true;
        bool any_input = false;
        std::int64_t last_sent_us = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t own = game_frame - first_frame(static_cast<int>(j));
            // This player is not due yet, and its part stays at the zeros set above.
            if (own < 0) continue;
            const Player& p = players_[j];
            for (std::size_t i = 0; i < b; ++i)
                expected_[j * b + i] =
                    pattern_.byte(p.key, static_cast<std::uint64_t>(own), static_cast<int>(i));
            // Finds the packet that carried the input: with type 3, input frame 7 was in packet 2.
            const auto packet = static_cast<std::uint64_t>(own / p.conn_type);
            if (packet >= state_[j].packets_sent) {
                inputs_sent = false; // a frame from input that was never sent is wrong
                continue;
            }
            any_input = true;
            // An older packet's send time has been overwritten in the ring, so it is left out of
            // the maximum.
            if (state_[j].packets_sent - packet <= send_time_ring)
                last_sent_us = std::max(last_sent_us, state_[j].sent_at[packet % send_time_ring]);
        }
        const auto got = bytes.subspan(static_cast<std::size_t>(k) * b * n, b * n);
        if (!inputs_sent || !std::equal(got.begin(), got.end(), expected_.begin())) {
            ++mismatches_;
            continue;
        }
        // The lag runs from the latest of the sends this frame depended on, as the frame could not
        // be built before it.
        if (any_input) lags_us.push_back(time_us - last_sent_us);
    }
}

// Delay 1 with type 1 gives 1. Delay 0 with type 1 gives 0, which is due from the start because
// frame_ begins at 1.
LockstepRelay::LockstepRelay(std::vector<std::pair<int, int>> conn_type_and_delay, Send send)
    : send_(std::move(send)) {
    for (const auto& [conn_type, delay] : conn_type_and_delay) {
        Player& p = players_.emplace_back();
        p.conn_type = conn_type;
        p.next_frame = (delay + 1) * static_cast<std::int64_t>(conn_type) - 1;
    }
}

void LockstepRelay::input(int slot, std::span<const std::uint8_t> payload) {
    Player& p = players_[slot];
    Fields fields(payload);
    const std::size_t length = fields.u16();
    const auto bytes = fields.rest().first(std::min(length, fields.rest().size()));
    // The first packet fixes the frame size for good: 6 bytes at type 3 make 2 bytes per frame.
    if (p.frame_size < 0) p.frame_size = static_cast<int>(length) / p.conn_type;
    // Consumed bytes are let go once they outweigh what is still queued.
    if (p.queue_front > 0 && p.queue_front * 2 >= p.queue.size()) {
        // At least half of the queue is consumed here, so no more bytes are moved forward than are
        // dropped.
        p.queue.erase(p.queue.begin(),
                      p.queue.begin() + static_cast<std::ptrdiff_t>(p.queue_front));
        p.queue_front = 0;
    }
    // Input far ahead of the other players is dropped rather than held without bound.
    if (p.queue.size() - p.queue_front > max_queued_input) return;
    p.queue.insert(p.queue.end(), bytes.begin(), bytes.end());
    run();
}

// Every due player is checked before anything is consumed, so an early return leaves the state as
// it was and the next input resumes at the same frame. The send callback runs in the middle of a
// round and must not call input() on this relay.
void LockstepRelay::run() {
    const std::size_t n = players_.size();
    for (;;) {
        bool due = false;
        int size = -1;
        for (const Player& p : players_) {
            if (p.next_frame > frame_) continue;
            if (p.frame_size <= 0 ||
                p.queue.size() - p.queue_front < static_cast<std::size_t>(p.frame_size))
                return;                                    // waiting for this player's input
            if (size >= 0 && p.frame_size != size) return; // unequal frames: this floor stops
            size = p.frame_size;
            due = true;
        }
        if (due) {
            const auto b = static_cast<std::size_t>(size);
            // The zeros stand for players who are not due yet; slot j occupies the bytes from j x
            // b on.
            combined_.assign(b * n, 0);
            for (std::size_t j = 0; j < n; ++j) {
                Player& p = players_[j];
                if (p.next_frame > frame_) continue;
                std::memcpy(combined_.data() + j * b, p.queue.data() + p.queue_front, b);
            }
            for (std::size_t j = 0; j < n; ++j) {
                Player& p = players_[j];
                if (p.next_frame > frame_) continue;
                p.output.insert(p.output.end(), combined_.begin(), combined_.end());
                // With 2 players, 2-byte input and type 3, a packet goes out when 12 bytes have
                // gathered.
                if (p.output.size() >= combined_.size() * static_cast<std::size_t>(p.conn_type)) {
                    send_(static_cast<int>(j), Payload()
                                                   .u16(static_cast<std::uint16_t>(p.output.size()))
                                                   .raw(p.output)
                                                   .bytes());
                    p.output.clear();
                }
                p.queue_front += b;
                ++p.next_frame;
            }
        }
        // Also advances when no player is due, which is how the counter reaches the first due
        // frame.
        ++frame_;
    }
}

} // namespace zembrola::load
