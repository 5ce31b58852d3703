#include "session/offences.h"

namespace zembrola {

namespace {

std::uint64_t elapsed_seconds(tick_ms now, tick_ms since) {
    return static_cast<tick_ms>(now - since) / 1000u;
}

ZEMBROLA_IP_RECORD& find_or_add(IP_RECORDS& records, std::uint32_t ip, tick_ms now) {
    const std::ptrdiff_t index = find_ip_record(records, ip);
    if (index >= 0) return records[static_cast<std::size_t>(index)];
    records.push_back(ZEMBROLA_IP_RECORD{.ip = ip,
                                         .offence_since = now,
                                         .offences = 0,
                                         .banned_at = now,
                                         .temp_bans_since = now,
                                         .temp_bans = 0,
                                         .ban = BAN_STATE::none});
    return records.back();
}

// Opens a new counting window once the old one has lasted `window_s` (0: one window forever).
void restart_window_if_over(ZEMBROLA_IP_RECORD& record, std::int32_t window_s, tick_ms now) {
    if (window_s == 0 || elapsed_seconds(now, record.offence_since) < std::uint64_t(window_s))
        return;
    record.offences = 0;
    record.offence_since = now;
}

} // namespace

std::ptrdiff_t find_ip_record(const IP_RECORDS& records, std::uint32_t ip) {
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].ip == ip) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void record_server_offence(IP_RECORDS& records, const ZEMBROLA_SETTINGS& settings, std::uint32_t ip,
                           tick_ms now) {
    const std::int32_t limit = settings.autoban_server_offense_limit;
    if (limit == 0) return;
    ZEMBROLA_IP_RECORD& record = find_or_add(records, ip, now);
    if (record.ban == BAN_STATE::permanent) return;
    restart_window_if_over(record, settings.autoban_server_offense_time, now);
    if (++record.offences < std::uint32_t(limit)) return;

    // Permanent unless temporary bans apply and this one does not reach their limit.
    record.ban = BAN_STATE::permanent;
    const std::int32_t temp_limit = settings.autoban_server_temp_limit;
    if (settings.autoban_server_expire_time == 0 || temp_limit == 1) return;
    const std::int32_t reset_s = settings.autoban_server_reset_time;
    if (reset_s != 0 && elapsed_seconds(now, record.temp_bans_since) >= std::uint64_t(reset_s)) {
        record.temp_bans = 0;
        record.temp_bans_since = now;
    }
    ++record.temp_bans;
    if (temp_limit == 0 || record.temp_bans < std::uint32_t(temp_limit)) {
        record.ban = BAN_STATE::temporary;
        record.banned_at = now;
    }
}

bool is_refused_by_ban(IP_RECORDS& records, const ZEMBROLA_SETTINGS& settings, std::uint32_t ip,
                       tick_ms now) {
    const std::ptrdiff_t index = find_ip_record(records, ip);
    if (index < 0) return false;
    ZEMBROLA_IP_RECORD& record = records[static_cast<std::size_t>(index)];
    // Each further ban within the reset window lasts one expire time longer; 64 bits keep
    // the product of two large settings from wrapping into a short ban.
    const std::uint64_t ban_s =
        std::uint64_t(record.temp_bans) * std::uint64_t(settings.autoban_server_expire_time);
    if (record.ban == BAN_STATE::temporary && elapsed_seconds(now, record.banned_at) >= ban_s) {
        record.ban = BAN_STATE::none;
        record.offences = 0;
        record.offence_since = now;
    }
    return record.ban != BAN_STATE::none;
}

void record_game_offence(IP_RECORDS& game_records, const ZEMBROLA_SETTINGS& settings,
                         std::uint32_t ip, tick_ms now) {
    const std::int32_t limit = settings.autoban_game_offense_limit;
    if (limit == 0) return;
    ZEMBROLA_IP_RECORD& record = find_or_add(game_records, ip, now);
    if (record.ban == BAN_STATE::permanent) return;
    restart_window_if_over(record, settings.autoban_game_offense_time, now);
    if (++record.offences >= std::uint32_t(limit)) record.ban = BAN_STATE::permanent;
}

void ban_from_game(IP_RECORDS& game_records, std::uint32_t ip, tick_ms now) {
    find_or_add(game_records, ip, now).ban = BAN_STATE::permanent;
}

bool is_banned_from_game(const IP_RECORDS& game_records, std::uint32_t ip) {
    const std::ptrdiff_t index = find_ip_record(game_records, ip);
    return index >= 0 && game_records[static_cast<std::size_t>(index)].ban != BAN_STATE::none;
}

} // namespace zembrola
