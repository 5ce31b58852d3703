// The web side as the main loop drives it: the status page and the master-list
// announcement, fed from the server's settings, users and games.
#pragma once

#include "platform/platform.h"
#include "web/announcement.h"
#include "web/page_text.h"

namespace zembrola {

struct Server;

// Creates the page's listener when AllowWebAccess is non-zero and has the main loop's
// wait watch it. A TCP port that cannot be had is logged with the system's reason, and the
// server runs on without the pages.
void status_page_open(Server& server);
// The listener's socket, or no_socket when the page is off or has no listener.
platform::SocketHandle status_page_socket(const Server& server);
void status_page_step(Server& server);
// Closes the listener and every browser; their sockets leave the table with them.
void status_page_close(Server& server);

// Creates the resolver and the announcement, aimed at the build's master-list host.
void announce_open(Server& server);
void announce_step(Server& server);
void announce_rearm(Server& server);
// Drops the announcement under way and the resolver; a look-up still running is left to
// end on its own, so this never waits for the name service.
void announce_close(Server& server);

// Logged-in users (status not Connecting) in list order, and every game.
PageSnapshot page_snapshot(const Server& server);
AnnounceReport announce_report(const Server& server);

} // namespace zembrola
