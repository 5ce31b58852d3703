// Handlers of the room requests: create, join, quit and kick, with the flood limit that
// creates and joins share.
#pragma once

#include "session/session_context.h"

namespace zembrola {

void handle_create_game(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_join_game(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_quit_game(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_kick_user(SessionContext& session, User& user, Message& message, tick_ms now);

} // namespace zembrola
