// Every message type of the session protocol: its code, how the server builds the ones it
// sends and how it reads the ones it receives. Builders and readers are pure; nothing here
// touches a socket, the clock or the log.
#pragma once

#include "transport/message.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

// NOLINTBEGIN(readability-identifier-naming): the protocol's own message names
// Codes keep the names they have on the wire; wire_code gives the number a frame carries.
enum class MessageType : std::int32_t {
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

[[nodiscard]] constexpr std::int32_t wire_code(MessageType type) {
    return static_cast<std::int32_t>(type);
}

// Statuses travel as one byte each in SERVER_STATUS and GAME_STATUS.
enum class UserStatus : int { connecting = 0, idle = 1, playing = 2 };
enum class GameStatus : int { wait = 0, netsync = 1, playing = 2 };

// Field sizes of limited texts, terminator included: a text keeps at most size - 1 bytes.
inline constexpr std::size_t emulator_text_size = 128;
inline constexpr std::size_t quit_text_size = 128;
inline constexpr std::size_t game_name_size = 128;
inline constexpr std::size_t join_ignored_text_size = 32;
// Connection types outside 1..6 are taken as this one.
inline constexpr int fallback_conn_type = 3;

// ---- server to client ----

// Views of the users and games listed: valid while those are.
struct StatusUserEntry {
    std::string_view name;
    std::uint32_t ping_ms;
    UserStatus status;
    std::uint32_t id;
    int conn_type;
};

struct StatusGameEntry {
    std::string_view name;
    std::uint32_t id;
    std::string_view owner_emulator;
    std::string_view owner_name;
    int players;
    int max_players;
    GameStatus status;
};

struct PlayerEntry {
    std::string name;
    std::uint32_t ping_ms;
    std::uint32_t id;
    int conn_type;
};

// User ids are 32-bit counters that travel as their low 16 bits.
Message make_user_quit(std::uint32_t user_id, std::string_view user_name, std::string_view text);
Message make_user_joined(std::uint32_t user_id, std::string_view user_name, std::uint32_t ping_ms,
                         int conn_type);
// Lists whole entries, users first, while the frame stays small enough for a bundle of it
// alone to be a datagram a receiver accepts; the two counts give the entries listed.
// The frame has an empty name: its type byte and the name's zero come before the payload.
inline constexpr std::size_t server_status_payload_limit = max_frame - 2;
Message make_server_status(std::span<const StatusUserEntry> users,
                           std::span<const StatusGameEntry> games);
Message make_ping_probe();
Message make_partyline_chat(std::string_view sender_name, std::string_view text);
Message make_game_chat(std::string_view sender_name, std::string_view text);
Message make_create_game(std::string_view creator_name, std::string_view game_name,
                         std::string_view creator_emulator, std::uint32_t game_id);
Message make_quit_game(std::string_view user_name, std::uint32_t user_id);
Message make_join_game(std::uint32_t game_id, std::string_view user_name, std::uint32_t ping_ms,
                       std::uint32_t user_id, int conn_type);
Message make_player_list(std::span<const PlayerEntry> players);
Message make_game_status(std::uint32_t game_id, GameStatus status, int players, int max_players);
Message make_game_closed(std::uint32_t game_id);
Message make_start_game(int frame_delay, int player_number, int players);
Message make_game_data(std::span<const std::uint8_t> input);
Message make_game_cache(int position);
Message make_drop_game(std::string_view user_name, int player_number);
Message make_ready_to_play();
Message make_login_refused(std::uint32_t user_id, std::string_view user_name,
                           std::string_view reason);
Message make_server_message(std::string_view line);

// ---- client to server ----
// Readers take their fields from the front of the payload. Short payloads read as zeros and
// empty texts; the few handlers that must notice use text_shape first.

// Where the zero byte of a text that should fill the rest of the payload lies.
enum class TextShape {
    terminated,       // the zero is the last byte
    unterminated,     // no zero at all, an empty payload included
    early_terminated, // bytes follow the zero
};
TextShape text_shape(const Message& message);

struct UserInfoFields {
    std::string name; // from the name header
    std::string emulator;
    int conn_type; // always 1..6
};
UserInfoFields read_user_info(Message& message);

// Skips the 2-byte field; the caller checks text_shape on what is left before reading on.
void skip_quit_header(Message& message);
std::string read_quit_text(Message& message);

// A chat line, partyline or game, is at most chat_text_size bytes with its zero.
inline constexpr std::size_t chat_text_size = budget::chat_text_size;
// As text_shape, but a line whose zero does not come within chat_text_size bytes counts
// as unterminated.
TextShape chat_text_shape(const Message& message);
std::string read_chat_text(Message& message);
std::string read_create_game(Message& message); // the game name
std::uint32_t read_join_game(Message& message); // the game id
std::uint16_t read_kick_user(Message& message); // the user id
struct GameDataFields {
    int claimed_length;              // as sent, also when fewer bytes follow
    std::vector<std::uint8_t> input; // a length beyond the bytes present is limited to them
};
GameDataFields read_game_data_fields(Message& message);
int read_game_cache(Message& message); // the cache position

} // namespace zembrola
