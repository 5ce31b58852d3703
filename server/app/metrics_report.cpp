/*
 * Turns the server's live state and running totals into one page of text for a monitoring tool.
 * Gauges are worked out during the call, partly by walking the user and game lists, while counters
 * are read from totals that other parts of the server keep. A family's type and help text are
 * written before the samples that carry its name, so a new sample belongs under its own family
 * call. The server is taken as const and every call starts from an empty page.
 */
#include "app/metrics_report.h"

#include "app/server.h"
#include "web/metrics_page.h"

#include <array>
#include <string_view>

namespace zembrola {

namespace {

// Writes one sample per kind, pairing counts[i] with words[i], so the words must stand in the
// order of the enum's numbers. The shared `size` stops the build when the two lengths differ. A
// label "by" and a word "x" give by="x"; the word goes between the quotes unescaped.
template <typename KIND, std::size_t size>
void by_kind(MetricsText& page, std::string_view name, std::string_view label,
             const KindCounts<KIND, size>& counts,
             const std::array<std::string_view, size>& words) {
    for (std::size_t i = 0; i < size; ++i)
        page.sample(name, counts.counts[i],
                    std::string(label) + "=\"" + std::string(words[i]) + "\"");
}

} // namespace

std::string build_metrics_page(const Server& server) {
    const ServerCounters& counts = server.counters;
    MetricsText page;

    page.family("zembrola_users", "gauge", "Users logged in.");
    page.sample("zembrola_users", static_cast<std::uint64_t>(count_logged_in(server.users)));
    page.family("zembrola_max_users", "gauge", "Users the server lets in at most.");
    // Floored at 0 before the cast: a setting of -1 would otherwise show as 18446744073709551615.
    page.sample("zembrola_max_users",
                static_cast<std::uint64_t>(std::max(server.settings.max_users, 0)));
    page.family("zembrola_logins_in_flight", "gauge", "Sessions still logging in.");
    page.sample("zembrola_logins_in_flight",
                static_cast<std::uint64_t>(std::max(server.connecting_count, 0)));

    // Game statuses by their numbers: wait, netsync, playing.
    constexpr std::array<std::string_view, 3> game_status_labels = {
        "status=\"wait\"", "status=\"netsync\"", "status=\"playing\""};
    // Starts at zero for all three statuses, so a status that no game has still gets its sample,
    // with the value 0.
    std::array<std::uint64_t, 3> games_by_status{};
    for (const auto& game : server.games) {
        const auto status = static_cast<std::size_t>(game->status);
        // A status number outside the table is left out of the count instead of being written past
        // the array's end.
        if (status < games_by_status.size()) ++games_by_status[status];
    }
    page.family("zembrola_games", "gauge", "Games by status.");
    for (std::size_t status = 0; status < games_by_status.size(); ++status) {
        page.sample("zembrola_games", games_by_status[status], game_status_labels[status]);
    }
    // Counts users, not games: two started games with three playing users each give 6 here but 2
    // under status="playing".
    std::uint64_t playing = 0;
    for (const auto& user : server.users)
        if (user->status == UserStatus::playing) ++playing;
    page.family("zembrola_players_in_play", "gauge", "Users in a game that has started.");
    page.sample("zembrola_players_in_play", playing);

    const UdpTraffic& traffic = server.sockets.traffic;
    page.family("zembrola_udp_received_datagrams_total", "counter", "Datagrams received.");
    page.sample("zembrola_udp_received_datagrams_total", traffic.datagrams_in);
    page.family("zembrola_udp_received_bytes_total", "counter", "Bytes of datagrams received.");
    page.sample("zembrola_udp_received_bytes_total", traffic.bytes_in);
    page.family("zembrola_udp_sent_datagrams_total", "counter", "Datagrams sent.");
    page.sample("zembrola_udp_sent_datagrams_total", traffic.datagrams_out);
    page.family("zembrola_udp_sent_bytes_total", "counter", "Bytes of datagrams sent.");
    page.sample("zembrola_udp_sent_bytes_total", traffic.bytes_out);

    page.family("zembrola_login_refusals_total", "counter",
                "Clients that asked to come in and were refused, by reason.");
    by_kind(page, "zembrola_login_refusals_total", "reason", counts.refusals, refusal_words);
    page.family("zembrola_offences_total", "counter", "Offences counted against an address.");
    by_kind(page, "zembrola_offences_total", "kind", counts.offences, offence_words);
    page.family("zembrola_bans_total", "counter", "Bans placed, by kind.");
    by_kind(page, "zembrola_bans_total", "kind", counts.bans, ban_words);
    page.family("zembrola_kicks_total", "counter", "Users kicked, by who kicked them.");
    by_kind(page, "zembrola_kicks_total", "by", counts.kicks, kick_words);
    page.family("zembrola_log_dropped_lines_total", "counter",
                "Log lines lost because the log's reader fell behind.");
    page.sample("zembrola_log_dropped_lines_total", server.log.dropped_lines());
    page.family("zembrola_browsers_served_total", "counter", "Web requests answered, by page.");
    by_kind(page, "zembrola_browsers_served_total", "page", counts.pages, page_words);

    // Where the server runs without an announcement, a default Results stands in, so the page has
    // the same three samples either way.
    const Announcement::Results announced =
        server.announcement ? server.announcement->results() : Announcement::Results{};
    page.family("zembrola_announcements_total", "counter",
                "Announcements to the master list, by result.");
    page.sample("zembrola_announcements_total", announced.done, "result=\"done\"");
    page.sample("zembrola_announcements_total", announced.failed, "result=\"failed\"");
    page.sample("zembrola_announcements_total", announced.timed_out, "result=\"timed_out\"");

    // The counters hold microseconds here and milliseconds below, while both families are named in
    // seconds. The last arguments, 6 and 3, agree with those powers of ten, so unit and argument
    // must change together.
    page.histogram("zembrola_pass_duration_seconds", "Time one pass of the main loop worked.",
                   counts.pass_us, 6);
    page.histogram("zembrola_frame_lag_seconds",
                   "Time from sending a player the combined input to its next input.",
                   counts.frame_lag_ms, 3);

    // A system clock set before 1970 gives a negative start time; it is shown as 0, since the cast
    // to unsigned would make it a huge number.
    const std::int64_t started_s = server.clock.started_at_seconds();
    page.family("zembrola_process_start_time_seconds", "gauge",
                "When the server started, in seconds since 1970.");
    page.sample("zembrola_process_start_time_seconds",
                static_cast<std::uint64_t>(std::max<std::int64_t>(started_s, 0)));
    return page.text();
}

} // namespace zembrola
