// Handlers of the room requests: create, join, quit and kick, with the flood limit that
// creates and joins share.
#pragma once

#include "core/server.h"

void handle_create_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                        tick_ms now);
void handle_join_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now);
void handle_quit_game(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now);
void handle_kick_user(ZEMBROLA_SERVER& server, ZEMBROLA_USER& user, ZEMBROLA_MESSAGE& message,
                      tick_ms now);
