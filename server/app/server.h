// Everything one running server owns: the session context, and the web side that the loop
// drives beside it. main() builds one with the system clock and the console log; tests build
// as many as they like with a manual clock and a captured log.
#pragma once

#include "session/session_context.h"
#include "web/announcement.h"
#include "web/resolver.h"
#include "web/status_page.h"

#include <memory>

namespace zembrola {

// The session context is the base, so that it (and its socket registry) outlives the web
// parts, which hold sockets of that registry.
struct Server : SessionContext {
    using SessionContext::SessionContext;

    tick_ms announce_rearm_time = 0;

    // The resolver is declared before the announcement that uses it; the announcement is
    // absent where a test does not want one.
    std::unique_ptr<Resolver> resolver;
    std::unique_ptr<Announcement> announcement;
    std::unique_ptr<StatusPage> status_page; // while AllowWebAccess is non-zero
};

} // namespace zembrola
