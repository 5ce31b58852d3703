/*
 * Builds the messages the server sends and takes apart the payloads it receives. A builder starts
 * from message_of, which sets the type code and the name header, and then appends any payload
 * fields. A reader takes its fields from the front of the message, so it consumes them. Fields
 * carry no tags: moving one put or take shifts the meaning of all that follow. The shape checks
 * only measure, and have to run before the text is taken.
 */
#include "session/catalogue.h"

#include "session/frame_rate.h"

#include <zembrola/texts.h>

#include <algorithm>

namespace zembrola {

namespace {

Message message_of(MessageType type, std::string_view name = {}) {
    Message message;
    message.type = wire_code(type);
    message.set_name(name);
    return message;
}

// Keeps the low 16 bits: user 65541 travels as 5, so ids 65536 apart look the same to a receiver.
std::uint16_t wire_id(std::uint32_t user_id) { return static_cast<std::uint16_t>(user_id); }
// Keeps the low 8 bits, so only 0 to 255 arrives unchanged: 256 would become 0 and -1 would become
// 255.
std::uint8_t wire_byte(int value) { return static_cast<std::uint8_t>(value); }
std::uint8_t wire_byte(UserStatus status) { return wire_byte(static_cast<int>(status)); }
std::uint8_t wire_byte(GameStatus status) { return wire_byte(static_cast<int>(status)); }

} // namespace

Message make_user_quit(std::uint32_t user_id, std::string_view user_name, std::string_view text) {
    Message message = message_of(MessageType::USER_QUIT, user_name);
    message.put_u16(wire_id(user_id));
    message.put_text(text);
    return message;
}

Message make_user_joined(std::uint32_t user_id, std::string_view user_name, std::uint32_t ping_ms,
                         int conn_type) {
    Message message = message_of(MessageType::USER_JOINED, user_name);
    message.put_u16(wire_id(user_id));
    message.put_u32(ping_ms);
    message.put_u8(wire_byte(conn_type));
    return message;
}

Message make_server_status(std::span<const StatusUserEntry> users,
                           std::span<const StatusGameEntry> games) {
    // Entries are kept only while they fit whole: a cut entry would be read with the bytes
    // of nothing. Each is written in place and taken back when it overflows, since a login
    // among a thousand users lists them all.
    Message entries;
    // The 8 bytes held back are the two 32-bit counts written ahead of the entries in the final
    // message.
    const std::size_t room = server_status_payload_limit - 8;
    // `before` is the length ahead of the entry just written, so cutting to it removes that entry
    // alone; filling the room exactly still fits.
    const auto fits = [&](std::size_t before) {
        if (entries.length() <= room) return true;
        entries.cut_to(before);
        return false;
    };
    std::uint32_t users_listed = 0;
    for (const StatusUserEntry& user : users) {
        const std::size_t before = entries.length();
        entries.put_text(user.name);
        entries.put_u32(user.ping_ms);
        entries.put_u8(wire_byte(user.status));
        entries.put_u16(wire_id(user.id));
        entries.put_u8(wire_byte(user.conn_type));
        // The first user that does not fit ends the list, even if a shorter one follows, so the
        // users listed are the first ones of the span.
        if (!fits(before)) break;
        ++users_listed;
    }
    std::uint32_t games_listed = 0;
    for (const StatusGameEntry& game : games) {
        // Once a user was left out no game is listed, even one that would fit in the space given
        // back.
        if (users_listed < users.size()) break;
        const std::size_t before = entries.length();
        entries.put_text(game.name);
        entries.put_u32(game.id);
        entries.put_text(game.owner_emulator);
        entries.put_text(game.owner_name);
        // Player counts travel as text here, such as "2/4", while GAME_STATUS sends them as two
        // bytes.
        entries.put_text(std::to_string(game.players) + "/" + std::to_string(game.max_players));
        entries.put_u8(wire_byte(game.status));
        if (!fits(before)) break;
        ++games_listed;
    }
    Message message = message_of(MessageType::SERVER_STATUS);
    // The counts come first on the wire but are known only after both loops, hence the separate
    // message for the entries.
    message.put_u32(users_listed);
    message.put_u32(games_listed);
    message.put_bytes(entries.payload(), entries.length());
    return message;
}

Message make_ping_probe() {
    Message message = message_of(MessageType::PING_PROBE);
    for (std::uint32_t i = 0; i < 4; ++i) message.put_u32(i);
    return message;
}

Message make_partyline_chat(std::string_view sender_name, std::string_view text) {
    Message message = message_of(MessageType::PARTYLINE_CHAT, sender_name);
    message.put_text(text);
    return message;
}

Message make_game_chat(std::string_view sender_name, std::string_view text) {
    Message message = message_of(MessageType::GAME_CHAT, sender_name);
    message.put_text(text);
    return message;
}

Message make_create_game(std::string_view creator_name, std::string_view game_name,
                         std::string_view creator_emulator, std::uint32_t game_id) {
    Message message = message_of(MessageType::CREATE_GAME, creator_name);
    message.put_text(game_name);
    message.put_text(creator_emulator);
    message.put_u32(game_id);
    return message;
}

Message make_quit_game(std::string_view user_name, std::uint32_t user_id) {
    Message message = message_of(MessageType::QUIT_GAME, user_name);
    message.put_u16(wire_id(user_id));
    return message;
}

Message make_join_game(std::uint32_t game_id, std::string_view user_name, std::uint32_t ping_ms,
                       std::uint32_t user_id, int conn_type) {
    Message message = message_of(MessageType::JOIN_GAME);
    message.put_u32(game_id);
    message.put_text(user_name);
    message.put_u32(ping_ms);
    message.put_u16(wire_id(user_id));
    message.put_u8(wire_byte(conn_type));
    return message;
}

// The count goes first to tell a receiver how many entries follow. An entry is laid out like a
// SERVER_STATUS user without the status byte.
Message make_player_list(std::span<const PlayerEntry> players) {
    Message message = message_of(MessageType::PLAYER_LIST);
    message.put_u32(static_cast<std::uint32_t>(players.size()));
    for (const PlayerEntry& player : players) {
        message.put_text(player.name);
        message.put_u32(player.ping_ms);
        message.put_u16(wire_id(player.id));
        message.put_u8(wire_byte(player.conn_type));
    }
    return message;
}

Message make_game_status(std::uint32_t game_id, GameStatus status, int players, int max_players) {
    Message message = message_of(MessageType::GAME_STATUS);
    message.put_u32(game_id);
    message.put_u8(wire_byte(status));
    message.put_u8(wire_byte(players));
    message.put_u8(wire_byte(max_players));
    return message;
}

Message make_game_closed(std::uint32_t game_id) {
    Message message = message_of(MessageType::GAME_CLOSED);
    message.put_u32(game_id);
    return message;
}

Message make_start_game(int frame_delay, int player_number, int players) {
    Message message = message_of(MessageType::START_GAME);
    message.put_u16(static_cast<std::uint16_t>(frame_delay));
    message.put_u8(wire_byte(player_number));
    message.put_u8(wire_byte(players));
    return message;
}

// The 16-bit length has to match the bytes behind it, so the input may be at most 65535 bytes
// long. read_game_data_fields reads the same layout.
Message make_game_data(std::span<const std::uint8_t> input) {
    Message message = message_of(MessageType::GAME_DATA);
    message.put_u16(static_cast<std::uint16_t>(input.size()));
    message.put_bytes(input.data(), input.size());
    return message;
}

Message make_game_cache(int position) {
    Message message = message_of(MessageType::GAME_CACHE);
    message.put_u8(wire_byte(position));
    return message;
}

Message make_drop_game(std::string_view user_name, int player_number) {
    Message message = message_of(MessageType::DROP_GAME, user_name);
    message.put_u8(wire_byte(player_number));
    return message;
}

Message make_ready_to_play() { return message_of(MessageType::READY_TO_PLAY); }

Message make_login_refused(std::uint32_t user_id, std::string_view user_name,
                           std::string_view reason) {
    Message message = message_of(MessageType::LOGIN_REFUSED, user_name);
    message.put_u16(wire_id(user_id));
    message.put_text(reason);
    return message;
}

Message make_server_message(std::string_view line) {
    Message message = message_of(MessageType::SERVER_MESSAGE, TXT_NOTICE_NAME);
    message.put_text(line);
    return message;
}

TextShape text_shape(const Message& message) {
    // n counts the bytes before the first zero, or all of them when there is none. "hi" with its
    // zero gives n = 2, l = 3: terminated. One more byte makes l = 4, and 3 < 4: early_terminated.
    // Without a zero both are 2: unterminated.
    const std::size_t n = message.text_length();
    const std::size_t l = message.length();
    if (n == l) return TextShape::unterminated;
    return n + 1 < l ? TextShape::early_terminated : TextShape::terminated;
}

UserInfoFields read_user_info(Message& message) {
    UserInfoFields fields;
    fields.name = message.name();
    fields.emulator = message.take_text(emulator_text_size);
    // Read as a signed byte, so 0xFF becomes -1; like any other value is_conn_type rejects, it is
    // replaced by fallback_conn_type.
    const int conn_type = static_cast<std::int8_t>(message.take_u8());
    fields.conn_type = is_conn_type(conn_type) ? conn_type : fallback_conn_type;
    return fields;
}

void skip_quit_header(Message& message) { (void)message.take_u16(); }

std::string read_quit_text(Message& message) { return message.take_text(quit_text_size); }

TextShape chat_text_shape(const Message& message) {
    // The text length is the index of the zero, so the last accepted place for it is
    // chat_text_size - 1. Without this test a longer line could count as terminated.
    return message.text_length() < chat_text_size ? text_shape(message) : TextShape::unterminated;
}

std::string read_chat_text(Message& message) { return message.take_text(chat_text_size); }

// Only the name is used. The text and number behind it, where make_create_game puts the emulator
// and the game id, are taken and dropped.
std::string read_create_game(Message& message) {
    std::string name = message.take_text(game_name_size);
    (void)message.take_text(game_name_size);
    (void)message.take_u32();
    return name;
}

std::uint32_t read_join_game(Message& message) {
    const std::uint32_t game_id = message.take_u32();
    (void)message.take_text(join_ignored_text_size);
    (void)message.take_u32();
    (void)message.take_u16();
    (void)message.take_u8();
    return game_id;
}

std::uint16_t read_kick_user(Message& message) { return message.take_u16(); }

GameDataFields read_game_data_fields(Message& message) {
    const std::size_t claimed = message.take_u16();
    // Sized by the smaller of the claim and the bytes left: a claim of 10 with 4 bytes behind it
    // gives claimed_length 10 and 4 bytes of input, so a large claim alone allocates nothing.
    std::vector<std::uint8_t> input(std::min(claimed, message.length()));
    (void)message.take_bytes(input.data(), input.size());
    return GameDataFields{static_cast<int>(claimed), std::move(input)};
}

int read_game_cache(Message& message) { return message.take_u8(); }

} // namespace zembrola
