// Start-up, the passes of the main loop, and shutdown.
#pragma once

#include "app/server.h"

namespace zembrola {

// The banner, written as it stands (no time stamps).
void print_banner(ZEMBROLA_LOG& log);

// Opens the handshake port, then the status page and the announcement. 0 on success;
// 1 (logged) when the port cannot be opened.
[[nodiscard]] int server_start(ZEMBROLA_SERVER& server);

// One pass of work: handshake, announcement, sessions, games, status page. Never waits.
void run_pass(ZEMBROLA_SERVER& server);

// After a pass: either runs on at once (once after a wait that saw activity, and as long
// as games hold input beyond their steps for a pass) or waits up to `timeout_ms` for a
// readable socket.
void pace(ZEMBROLA_SERVER& server, int timeout_ms = 1000);

// Passes until a stop signal arrives; logs the signal's line as soon as the wait returns.
void run_main_loop(ZEMBROLA_SERVER& server);

void server_stop(ZEMBROLA_SERVER& server);

} // namespace zembrola
