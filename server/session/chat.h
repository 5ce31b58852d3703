// The partyline (every session hears it) and the chat of each game, with the text check,
// the flood windows and the owner's commands.
#pragma once

#include "core/server.h"

void handle_partyline_chat(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user,
                           ZEMBROLA_MESSAGE& message, tick_ms now);
void handle_game_chat(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now);
