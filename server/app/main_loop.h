// Start-up, the passes of the main loop, and shutdown.
#pragma once

#include "app/server.h"

namespace zembrola {

// The banner, written as it stands (no time stamps).
void print_banner(Log& log);

// Opens the handshake port, then the status page and the announcement. 0 on success;
// 1 (logged) when the port cannot be opened.
[[nodiscard]] int server_start(Server& server);

// One pass of work: handshake, announcement, sessions, games, status page. Never waits.
void run_pass(Server& server);

// True when the next pass has work without a wait: input games could not use in their
// budget, received messages not yet handled, a handshake datagram already marked, an
// announcement step that no socket would wake the loop for.
[[nodiscard]] bool work_waiting(const Server& server);
// How long the wait after a pass may last: until the nearest session time-out is due, and
// never longer than `timeout_ms`.
[[nodiscard]] int wait_limit_ms(const Server& server, int timeout_ms);

// After a pass: either runs on at once (while work_waiting) or waits up to wait_limit_ms
// for a readable socket. A socket that still holds datagrams is readable again at once.
void pace(Server& server, int timeout_ms = 1000);

// Passes until a stop signal arrives; logs the signal's line as soon as the wait returns.
void run_main_loop(Server& server);

void server_stop(Server& server);

} // namespace zembrola
