// The partyline (every session hears it) and the chat of each game, with the text check,
// the flood windows and the owner's commands.
#pragma once

#include "session/session_context.h"

namespace zembrola {

void handle_partyline_chat(SessionContext& session, User& user, Message& message, tick_ms now);
// Counts one line (a chat line, an owner command or a START_GAME) toward the user's
// game-chat flood limit, and ejects the user once the limit is reached.
void count_game_chat_line(SessionContext& session, User& user, tick_ms now);

void handle_game_chat(SessionContext& session, User& user, Message& message, tick_ms now);

} // namespace zembrola
