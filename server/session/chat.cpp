#include "session/chat.h"

#include "base/format_text.h"
#include "session/admin.h"
#include "session/catalogue.h"
#include "session/commands.h"
#include "session/flood.h"
#include "session/service.h"

#include <zembrola/texts.h>

#include <optional>

namespace zembrola {

namespace {

enum class ChatKind { partyline, game };

// The line, or nothing when it had no zero byte within chat_text_size bytes and the sender
// was thrown out for it. Bytes after the zero are dropped: reading the text stops there.
std::optional<std::string> checked_text(SessionContext& session, User& user, Message& message,
                                        ChatKind kind, tick_ms now) {
    const bool in_game = kind == ChatKind::game;
    switch (chat_text_shape(message)) {
    case TextShape::unterminated:
        eject_for_offence(
            session, user, OffenceKind::bad_text, TXT_CHAT_UNTERMINATED,
            format_text(in_game ? TXT_GAME_CHAT_UNTERMINATED_LOG : TXT_PARTYLINE_UNTERMINATED_LOG,
                        user.name.c_str()),
            now);
        return std::nullopt;
    case TextShape::early_terminated:
        log_message(user.log, in_game ? TXT_GAME_CHAT_TRUNCATED_LOG : TXT_PARTYLINE_TRUNCATED_LOG,
                    user.name.c_str());
        break;
    case TextShape::terminated:
        break;
    }
    return read_chat_text(message);
}

} // namespace

void handle_partyline_chat(SessionContext& session, User& user, Message& message, tick_ms now) {
    const std::optional<std::string> text =
        checked_text(session, user, message, ChatKind::partyline, now);
    if (!text) return;
    // An admin's commands are answered to the admin alone; they count toward the flood
    // limit as much as chat lines, so no session can make the server list the users or
    // the bans without end.
    if (!run_admin_login(session, user, *text, now) &&
        !run_admin_command(session, user, *text, now))
        send_to_all(session, make_partyline_chat(user.name, *text));
    // The line that reaches the limit has been relayed before its sender goes.
    const int count = count_in_window(user.flood.chat, session.settings.flood_msg_time, now);
    if (session.settings.flood_msg_nb == 0 || count < session.settings.flood_msg_nb) return;
    eject_for_offence(session, user, OffenceKind::flood, TXT_PARTYLINE_FLOOD_QUIT,
                      format_text(TXT_PARTYLINE_FLOOD_LOG, user.name.c_str()), now);
}

void handle_game_chat(SessionContext& session, User& user, Message& message, tick_ms now) {
    Game* game = user.game;
    if (game == nullptr) return;
    const std::optional<std::string> text =
        checked_text(session, user, message, ChatKind::game, now);
    if (!text) return;
    OwnerCommandLine command;
    if (text->starts_with('/') && game->owner() == &user) command = match_command(*text);
    // A password typed in the wrong window still reaches nobody.
    const bool password = run_admin_login(session, user, *text, now);
    if (password) {
        // answered to its sender alone
    } else if (command.command != OwnerCommand::none) {
        run_owner_command(session, *game, command, now);
    } else {
        send_to_game(*game, make_game_chat(user.name, *text));
    }
    // Commands count toward the limit as much as chat lines.
    count_game_chat_line(session, user, now);
}

void count_game_chat_line(SessionContext& session, User& user, tick_ms now) {
    const int count =
        count_in_window(user.flood.game_chat, session.settings.game_flood_msg_time, now);
    if (session.settings.game_flood_msg_nb == 0 || count < session.settings.game_flood_msg_nb)
        return;
    eject_for_offence(session, user, OffenceKind::flood, TXT_GAME_FLOOD_QUIT,
                      format_text(TXT_GAME_FLOOD_LOG, user.name.c_str()), now);
}

} // namespace zembrola
