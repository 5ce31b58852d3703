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

PAGE_KIND kind_of_request(const ZEMBROLA_HTTPD_SESSION& session) {
    if (session.path() == "/metrics") return PAGE_KIND::metrics;
    const std::optional<std::string_view> page = session.query_param("page");
    if (!page) return PAGE_KIND::menu;
    if (equals_ignoring_case(*page, "status")) return PAGE_KIND::status;
    if (equals_ignoring_case(*page, "json")) return PAGE_KIND::json;
    return PAGE_KIND::empty;
}

WEB_PAGE answer_request(ZEMBROLA_SERVER& server, const ZEMBROLA_HTTPD_SESSION& session) {
    const PAGE_KIND kind = kind_of_request(session);
    ++server.counters.pages[kind];
    switch (kind) {
    case PAGE_KIND::metrics:
        return {TXT_HTTP_CONTENT_TYPE_METRICS, build_metrics_page(server)};
    case PAGE_KIND::json:
        return {TXT_HTTP_CONTENT_TYPE_JSON, build_json_page(page_snapshot(server))};
    case PAGE_KIND::menu:
    case PAGE_KIND::status:
    case PAGE_KIND::empty:
        break;
    }
    return build_page_text(session.query_param("page"), page_snapshot(server));
}

} // namespace

void status_page_open(ZEMBROLA_SERVER& server) {
    if (server.settings.allow_web_access == 0) return;
    server.status_page = std::make_unique<ZEMBROLA_STATUS_PAGE>(
        server.log, server.sockets, static_cast<std::uint16_t>(server.settings.port));
    server.status_page->watch_listener();
}

platform::socket_handle status_page_socket(const ZEMBROLA_SERVER& server) {
    return server.status_page ? server.status_page->listener_handle() : platform::no_socket;
}

void status_page_step(ZEMBROLA_SERVER& server) {
    if (!server.status_page) return;
    server.status_page->step([&server](const ZEMBROLA_HTTPD_SESSION& session) {
        return answer_request(server, session);
    });
}

void status_page_close(ZEMBROLA_SERVER& server) { server.status_page.reset(); }

void announce_open(ZEMBROLA_SERVER& server) {
    server.resolver =
        std::make_unique<ZEMBROLA_RESOLVER>(resolver_entries, RESOLVER_LOOKUPS{}, &server.clock);
    server.announcement = std::make_unique<ZEMBROLA_ANNOUNCEMENT>(
        server.clock, server.log, server.resolver.get(), ZEMBROLA_MASTER_LIST_HOST,
        ZEMBROLA_ANNOUNCE_URL, &server.sockets);
}

void announce_step(ZEMBROLA_SERVER& server) {
    if (!server.announcement) return;
    server.announcement->step(server.started_games, [&server] { return announce_report(server); });
}

void announce_rearm(ZEMBROLA_SERVER& server) {
    if (server.announcement) server.announcement->rearm();
}

void announce_close(ZEMBROLA_SERVER& server) {
    server.announcement.reset(); // first: its connection may still use the resolver
    server.resolver.reset();
}

PAGE_SNAPSHOT page_snapshot(const ZEMBROLA_SERVER& server) {
    PAGE_SNAPSHOT snapshot;
    snapshot.server_name = server.settings.server_name;
    snapshot.uptime_ms = server.clock.uptime_ms();
    for (const auto& user : server.users) {
        if (!user->is_logged_in()) continue;
        PAGE_USER_ROW row{user->name, user->emulator, conn_type_name(user->conn_type),
                          user_status_word(user->status)};
        row.id = user->id;
        row.ping_ms = user->ping_ms;
        if (user->game != nullptr) row.game_id = user->game->id;
        snapshot.users.push_back(std::move(row));
    }
    for (const auto& game : server.games) {
        PAGE_GAME_ROW row{game->name, game->player_count(), game->max_players,
                          game_status_word(game->status)};
        row.id = game->id;
        if (const ZEMBROLA_USER* owner = game->owner()) {
            row.emulator = owner->emulator;
            row.owner = owner->name;
        }
        snapshot.games.push_back(std::move(row));
    }
    return snapshot;
}

ANNOUNCE_REPORT announce_report(const ZEMBROLA_SERVER& server) {
    ANNOUNCE_REPORT report;
    report.server_name = server.settings.server_name;
    report.port = server.settings.port;
    report.users = count_logged_in(server.users);
    report.max_users = server.settings.max_users;
    report.games = static_cast<int>(server.games.size());
    report.location = server.settings.location;
    report.ip = server.settings.ip;
    for (const auto& game : server.games) {
        if (game->status != game_status::wait) continue;
        ANNOUNCE_WAITING_GAME waiting{
            static_cast<int>(game->id), game->name, {}, {}, game->player_count()};
        if (const ZEMBROLA_USER* owner = game->owner()) {
            waiting.owner_name = owner->name;
            waiting.owner_emulator = owner->emulator;
        }
        report.waiting_games.push_back(std::move(waiting));
    }
    return report;
}

} // namespace zembrola
