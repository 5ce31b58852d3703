#include "session/catalogue.h"

#include "session/frame_rate.h"

#include <zembrola/texts.h>

#include <algorithm>

namespace zembrola {

namespace {

ZEMBROLA_MESSAGE message_of(message_type type, std::string_view name = {}) {
    ZEMBROLA_MESSAGE message;
    message.type = wire_code(type);
    message.set_name(name);
    return message;
}

std::uint16_t wire_id(std::uint32_t user_id) { return static_cast<std::uint16_t>(user_id); }
std::uint8_t wire_byte(int value) { return static_cast<std::uint8_t>(value); }
std::uint8_t wire_byte(user_status status) { return wire_byte(static_cast<int>(status)); }
std::uint8_t wire_byte(game_status status) { return wire_byte(static_cast<int>(status)); }

} // namespace

ZEMBROLA_MESSAGE make_user_quit(std::uint32_t user_id, std::string_view user_name,
                                std::string_view text) {
    ZEMBROLA_MESSAGE message = message_of(message_type::USER_QUIT, user_name);
    message.put_u16(wire_id(user_id));
    message.put_text(text);
    return message;
}

ZEMBROLA_MESSAGE make_user_joined(std::uint32_t user_id, std::string_view user_name,
                                  std::uint32_t ping_ms, int conn_type) {
    ZEMBROLA_MESSAGE message = message_of(message_type::USER_JOINED, user_name);
    message.put_u16(wire_id(user_id));
    message.put_u32(ping_ms);
    message.put_u8(wire_byte(conn_type));
    return message;
}

ZEMBROLA_MESSAGE make_server_status(std::span<const STATUS_USER_ENTRY> users,
                                    std::span<const STATUS_GAME_ENTRY> games) {
    // Entries are kept only while they fit whole: a cut entry would be read with the bytes
    // of nothing. Each is written in place and taken back when it overflows, since a login
    // among a thousand users lists them all.
    ZEMBROLA_MESSAGE entries;
    const std::size_t room = server_status_payload_limit - 8;
    const auto fits = [&](std::size_t before) {
        if (entries.length() <= room) return true;
        entries.cut_to(before);
        return false;
    };
    std::uint32_t users_listed = 0;
    for (const STATUS_USER_ENTRY& user : users) {
        const std::size_t before = entries.length();
        entries.put_text(user.name);
        entries.put_u32(user.ping_ms);
        entries.put_u8(wire_byte(user.status));
        entries.put_u16(wire_id(user.id));
        entries.put_u8(wire_byte(user.conn_type));
        if (!fits(before)) break;
        ++users_listed;
    }
    std::uint32_t games_listed = 0;
    for (const STATUS_GAME_ENTRY& game : games) {
        if (users_listed < users.size()) break;
        const std::size_t before = entries.length();
        entries.put_text(game.name);
        entries.put_u32(game.id);
        entries.put_text(game.owner_emulator);
        entries.put_text(game.owner_name);
        entries.put_text(std::to_string(game.players) + "/" + std::to_string(game.max_players));
        entries.put_u8(wire_byte(game.status));
        if (!fits(before)) break;
        ++games_listed;
    }
    ZEMBROLA_MESSAGE message = message_of(message_type::SERVER_STATUS);
    message.put_u32(users_listed);
    message.put_u32(games_listed);
    message.put_bytes(entries.payload(), entries.length());
    return message;
}

ZEMBROLA_MESSAGE make_ping_probe() {
    ZEMBROLA_MESSAGE message = message_of(message_type::PING_PROBE);
    for (std::uint32_t i = 0; i < 4; ++i) message.put_u32(i);
    return message;
}

ZEMBROLA_MESSAGE make_partyline_chat(std::string_view sender_name, std::string_view text) {
    ZEMBROLA_MESSAGE message = message_of(message_type::PARTYLINE_CHAT, sender_name);
    message.put_text(text);
    return message;
}

ZEMBROLA_MESSAGE make_game_chat(std::string_view sender_name, std::string_view text) {
    ZEMBROLA_MESSAGE message = message_of(message_type::GAME_CHAT, sender_name);
    message.put_text(text);
    return message;
}

ZEMBROLA_MESSAGE make_create_game(std::string_view creator_name, std::string_view game_name,
                                  std::string_view creator_emulator, std::uint32_t game_id) {
    ZEMBROLA_MESSAGE message = message_of(message_type::CREATE_GAME, creator_name);
    message.put_text(game_name);
    message.put_text(creator_emulator);
    message.put_u32(game_id);
    return message;
}

ZEMBROLA_MESSAGE make_quit_game(std::string_view user_name, std::uint32_t user_id) {
    ZEMBROLA_MESSAGE message = message_of(message_type::QUIT_GAME, user_name);
    message.put_u16(wire_id(user_id));
    return message;
}

ZEMBROLA_MESSAGE make_join_game(std::uint32_t game_id, std::string_view user_name,
                                std::uint32_t ping_ms, std::uint32_t user_id, int conn_type) {
    ZEMBROLA_MESSAGE message = message_of(message_type::JOIN_GAME);
    message.put_u32(game_id);
    message.put_text(user_name);
    message.put_u32(ping_ms);
    message.put_u16(wire_id(user_id));
    message.put_u8(wire_byte(conn_type));
    return message;
}

ZEMBROLA_MESSAGE make_player_list(std::span<const PLAYER_ENTRY> players) {
    ZEMBROLA_MESSAGE message = message_of(message_type::PLAYER_LIST);
    message.put_u32(static_cast<std::uint32_t>(players.size()));
    for (const PLAYER_ENTRY& player : players) {
        message.put_text(player.name);
        message.put_u32(player.ping_ms);
        message.put_u16(wire_id(player.id));
        message.put_u8(wire_byte(player.conn_type));
    }
    return message;
}

ZEMBROLA_MESSAGE make_game_status(std::uint32_t game_id, game_status status, int players,
                                  int max_players) {
    ZEMBROLA_MESSAGE message = message_of(message_type::GAME_STATUS);
    message.put_u32(game_id);
    message.put_u8(wire_byte(status));
    message.put_u8(wire_byte(players));
    message.put_u8(wire_byte(max_players));
    return message;
}

ZEMBROLA_MESSAGE make_game_closed(std::uint32_t game_id) {
    ZEMBROLA_MESSAGE message = message_of(message_type::GAME_CLOSED);
    message.put_u32(game_id);
    return message;
}

ZEMBROLA_MESSAGE make_start_game(int frame_delay, int player_number, int players) {
    ZEMBROLA_MESSAGE message = message_of(message_type::START_GAME);
    message.put_u16(static_cast<std::uint16_t>(frame_delay));
    message.put_u8(wire_byte(player_number));
    message.put_u8(wire_byte(players));
    return message;
}

ZEMBROLA_MESSAGE make_game_data(std::span<const std::uint8_t> input) {
    ZEMBROLA_MESSAGE message = message_of(message_type::GAME_DATA);
    message.put_u16(static_cast<std::uint16_t>(input.size()));
    message.put_bytes(input.data(), input.size());
    return message;
}

ZEMBROLA_MESSAGE make_game_cache(int position) {
    ZEMBROLA_MESSAGE message = message_of(message_type::GAME_CACHE);
    message.put_u8(wire_byte(position));
    return message;
}

ZEMBROLA_MESSAGE make_drop_game(std::string_view user_name, int player_number) {
    ZEMBROLA_MESSAGE message = message_of(message_type::DROP_GAME, user_name);
    message.put_u8(wire_byte(player_number));
    return message;
}

ZEMBROLA_MESSAGE make_ready_to_play() { return message_of(message_type::READY_TO_PLAY); }

ZEMBROLA_MESSAGE make_login_refused(std::uint32_t user_id, std::string_view user_name,
                                    std::string_view reason) {
    ZEMBROLA_MESSAGE message = message_of(message_type::LOGIN_REFUSED, user_name);
    message.put_u16(wire_id(user_id));
    message.put_text(reason);
    return message;
}

ZEMBROLA_MESSAGE make_server_message(std::string_view line) {
    ZEMBROLA_MESSAGE message = message_of(message_type::SERVER_MESSAGE, TXT_NOTICE_NAME);
    message.put_text(line);
    return message;
}

TEXT_SHAPE text_shape(const ZEMBROLA_MESSAGE& message) {
    const std::size_t n = message.text_length();
    const std::size_t l = message.length();
    if (n == l) return TEXT_SHAPE::unterminated;
    return n + 1 < l ? TEXT_SHAPE::early_terminated : TEXT_SHAPE::terminated;
}

USER_INFO_FIELDS read_user_info(ZEMBROLA_MESSAGE& message) {
    USER_INFO_FIELDS fields;
    fields.name = message.name();
    fields.emulator = message.take_text(emulator_text_size);
    const int conn_type = static_cast<std::int8_t>(message.take_u8());
    fields.conn_type = is_conn_type(conn_type) ? conn_type : fallback_conn_type;
    return fields;
}

void skip_quit_header(ZEMBROLA_MESSAGE& message) { (void)message.take_u16(); }

std::string read_quit_text(ZEMBROLA_MESSAGE& message) { return message.take_text(quit_text_size); }

TEXT_SHAPE chat_text_shape(const ZEMBROLA_MESSAGE& message) {
    return message.text_length() < chat_text_size ? text_shape(message) : TEXT_SHAPE::unterminated;
}

std::string read_chat_text(ZEMBROLA_MESSAGE& message) { return message.take_text(chat_text_size); }

std::string read_create_game(ZEMBROLA_MESSAGE& message) {
    std::string name = message.take_text(game_name_size);
    (void)message.take_text(game_name_size);
    (void)message.take_u32();
    return name;
}

std::uint32_t read_join_game(ZEMBROLA_MESSAGE& message) {
    const std::uint32_t game_id = message.take_u32();
    (void)message.take_text(join_ignored_text_size);
    (void)message.take_u32();
    (void)message.take_u16();
    (void)message.take_u8();
    return game_id;
}

std::uint16_t read_kick_user(ZEMBROLA_MESSAGE& message) { return message.take_u16(); }

GAME_DATA_FIELDS read_game_data_fields(ZEMBROLA_MESSAGE& message) {
    const std::size_t claimed = message.take_u16();
    std::vector<std::uint8_t> input(std::min(claimed, message.length()));
    (void)message.take_bytes(input.data(), input.size());
    return GAME_DATA_FIELDS{static_cast<int>(claimed), std::move(input)};
}

int read_game_cache(ZEMBROLA_MESSAGE& message) { return message.take_u8(); }

} // namespace zembrola
