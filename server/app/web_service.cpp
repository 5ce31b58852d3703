/*
 * Ties the main loop to the web side by creating, stepping and dropping the status page and the
 * master-list announcement. Both live in the Server as owning pointers, and a null pointer means
 * that part is off, which the step functions take as nothing to do. A browser's request is
 * classified, counted and then answered from the lists as they stand at that moment. The
 * announcement gets its report from the same lists through a callback.
 */
#include "app/web_service.h"

#include "app/metrics_report.h"
#include "app/server.h"
#include "base/ascii.h"
#include "web/json_page.h"

#include <zembrola/texts.h>
#include <zembrola/web_config.h>

namespace zembrola {

namespace {

constexpr std::size_t resolver_entries = 64;

// Monitoring tools write the path as they like: "/metrics/", "/METRICS" and the absolute
// form all mean the page.
bool is_metrics_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now, though a lone "/" keeps its own. The rest must match in
    // full: "/METRICS//" is the page, "/metrics/x" is not.
    return equals_ignoring_case(path, "/metrics");
}

// The path is tested before the query, so "/metrics?page=json" is the metrics page. Any other path
// is ignored and `page` alone decides: absent means the menu, an unknown value the empty page.
PageKind kind_of_request(const HttpdSession& session) {
    if (is_metrics_path(session.path())) return PageKind::metrics;
    const std::optional<std::string_view> page = session.query_param("page");
    if (!page) return PageKind::menu;
    if (equals_ignoring_case(*page, "status")) return PageKind::status;
    if (equals_ignoring_case(*page, "json")) return PageKind::json;
    return PageKind::empty;
}

WebPage answer_request(Server& server, const HttpdSession& session) {
    const PageKind kind = kind_of_request(session);
    // Counted before the answer is built, so a metrics page already includes the request that
    // fetched it.
    ++server.counters.pages[kind];
    switch (kind) {
    case PageKind::metrics:
        return {TXT_HTTP_CONTENT_TYPE_METRICS, build_metrics_page(server)};
    case PageKind::json:
        return {TXT_HTTP_CONTENT_TYPE_JSON, build_json_page(page_snapshot(server))};
    // These kinds share one builder, which gets the raw `page` value and picks the text itself.
    // They are listed instead of using a default, so that a compiler can warn when a new kind is
    // not handled.
    case PageKind::menu:
    case PageKind::status:
    case PageKind::empty:
        break;
    }
    return build_page_text(session.query_param("page"), page_snapshot(server));
}

} // namespace

void status_page_open(Server& server) {
    if (server.settings.allow_web_access == 0) return;
    // The configuration reader keeps Port within 0 to 65535, so the narrowing cast loses nothing
    // for a port that came from the file.
    server.status_page = std::make_unique<StatusPage>(
        server.log, server.sockets, static_cast<std::uint16_t>(server.settings.port));
    // Players are served all the same; the operator must learn it from the log, not from a
    // monitor that finds nothing to scrape.
    if (!server.status_page->listening())
        log_message(server.log, TXT_HTTPD_CANNOT_LISTEN, server.settings.port,
                    server.status_page->listen_failure().c_str());
    // Runs whether or not the listener opened. The page object stays in both cases, so a non-null
    // status_page says only that the page is switched on.
    server.status_page->watch_listener();
}

platform::SocketHandle status_page_socket(const Server& server) {
    return server.status_page ? server.status_page->listener_handle() : platform::no_socket;
}

void status_page_step(Server& server) {
    if (!server.status_page) return;
    server.status_page->step(
        [&server](const HttpdSession& session) { return answer_request(server, session); });
}

void status_page_close(Server& server) { server.status_page.reset(); }

void announce_open(Server& server) {
    // The resolver comes first because the announcement is given a plain pointer to it. Before
    // opening a second time, call announce_close: the assignment destroys the resolver that an
    // earlier announcement still points to.
    server.resolver =
        std::make_unique<Resolver>(resolver_entries, ResolverLookups{}, &server.clock);
    server.announcement = std::make_unique<Announcement>(
        server.clock, server.log, server.resolver.get(), ZEMBROLA_MASTER_LIST_HOST,
        ZEMBROLA_ANNOUNCE_URL, &server.sockets);
}

void announce_step(Server& server) {
    if (!server.announcement) return;
    // The report is passed as a callback, so the walk over users and games happens only when the
    // announcement asks for it.
    server.announcement->step(server.started_games, [&server] { return announce_report(server); });
}

void announce_rearm(Server& server) {
    if (server.announcement) server.announcement->rearm();
}

void announce_close(Server& server) {
    server.announcement.reset(); // first: its connection may still use the resolver
    server.resolver.reset();
}

PageSnapshot page_snapshot(const Server& server) {
    PageSnapshot snapshot;
    snapshot.server_name = server.settings.server_name;
    snapshot.uptime_ms = server.clock.long_uptime_ms();
    for (const auto& user : server.users) {
        if (!user->is_logged_in()) continue;
        PageUserRow row{user->name, user->emulator, conn_type_name(user->conn_type),
                        user_status_word(user->status)};
        row.id = user->id;
        row.ping_ms = user->ping_ms;
        // A user outside any game leaves game_id at the row's default.
        if (user->game != nullptr) row.game_id = user->game->id;
        snapshot.users.push_back(std::move(row));
    }
    for (const auto& game : server.games) {
        PageGameRow row{game->name, game->player_count(), game->max_players,
                        game_status_word(game->status)};
        row.id = game->id;
        // A game can be without an owner; its row is still listed, with owner and emulator left as
        // they were.
        if (const User* owner = game->owner()) {
            row.emulator = owner->emulator;
            row.owner = owner->name;
        }
        snapshot.games.push_back(std::move(row));
    }
    return snapshot;
}

AnnounceReport announce_report(const Server& server) {
    AnnounceReport report;
    report.server_name = server.settings.server_name;
    report.port = server.settings.port;
    report.users = count_logged_in(server.users);
    report.max_users = server.settings.max_users;
    // Counts every game, whereas waiting_games below takes only those in status wait: five games
    // of which two wait give 5 here and two entries there.
    report.games = static_cast<int>(server.games.size());
    report.location = server.settings.location;
    report.ip = server.settings.ip;
    for (const auto& game : server.games) {
        if (game->status != GameStatus::wait) continue;
        AnnouncedGame waiting{static_cast<int>(game->id), game->name, {}, {}, game->player_count()};
        if (const User* owner = game->owner()) {
            waiting.owner_name = owner->name;
            waiting.owner_emulator = owner->emulator;
        }
        report.waiting_games.push_back(std::move(waiting));
    }
    return report;
}

} // namespace zembrola
