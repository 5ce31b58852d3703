#include "session/offences.h"

#include "base/budgets.h"

#include <algorithm>

namespace zembrola {

namespace {

// The bans read back from the file are restored as records before any offence comes.
static_assert(budget::offence_records_kept > budget::bans_kept);

std::uint64_t elapsed_seconds(tick_ms now, tick_ms since) {
    return static_cast<tick_ms>(now - since) / 1000u;
}

OffenceRecord& add_record(OffenceRecords& records, std::uint32_t ip, tick_ms now) {
    records.push_back(OffenceRecord{.ip = ip,
                                    .offence_since = now,
                                    .offences = 0,
                                    .banned_at = now,
                                    .temp_bans_since = now,
                                    .temp_bans = 0,
                                    .ban = BanState::none});
    return records.back();
}

OffenceRecord& find_or_add(OffenceRecords& records, std::uint32_t ip, tick_ms now) {
    const std::ptrdiff_t index = find_ip_record(records, ip);
    if (index >= 0) return records[static_cast<std::size_t>(index)];
    return add_record(records, ip, now);
}

bool window_over(tick_ms since, std::int32_t window_s, tick_ms now) {
    return window_s != 0 && elapsed_seconds(now, since) >= std::uint64_t(window_s);
}

// Each further ban within the reset window lasts one expire time longer; 64 bits keep the
// product of two large settings from wrapping into a short ban.
bool ban_in_force(const OffenceRecord& record, const Settings& settings, tick_ms now) {
    if (record.ban != BanState::temporary) return record.ban == BanState::permanent;
    const std::uint64_t ban_s =
        std::uint64_t(record.temp_bans) * std::uint64_t(settings.autoban_server_expire_time);
    return elapsed_seconds(now, record.banned_at) < ban_s;
}

// Neither a ban, nor offences towards one, nor earlier bans that would make the next longer.
// A temporary ban that ran out takes its offences with it, as admission would.
bool counts_for_nothing(const OffenceRecord& record, const Settings& settings, tick_ms now) {
    if (ban_in_force(record, settings, now)) return false;
    const bool offences_over =
        record.ban != BanState::none || record.offences == 0 ||
        window_over(record.offence_since, settings.autoban_server_offense_time, now);
    const bool temp_bans_over =
        record.temp_bans == 0 ||
        window_over(record.temp_bans_since, settings.autoban_server_reset_time, now);
    return offences_over && temp_bans_over;
}

// Room for one more server record once the budget is full. Records that count for nothing go
// first; if that leaves the list within an eighth of the budget, the least offending of those
// without a ban in force go too, so that a flood of new addresses sweeps the list once in so
// many records, not at each. False when bans in force fill it.
bool make_room(OffenceRecords& records, const Settings& settings, tick_ms now) {
    constexpr std::size_t kept = budget::offence_records_kept;
    if (records.size() < kept) return true;
    std::erase_if(records, [&](const OffenceRecord& record) {
        return counts_for_nothing(record, settings, now);
    });
    constexpr std::size_t after_sweep = kept - kept / 8;
    if (records.size() <= after_sweep) return true;

    std::vector<std::size_t> droppable;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!ban_in_force(records[i], settings, now)) droppable.push_back(i);
    const std::size_t drop = std::min(records.size() - after_sweep, droppable.size());
    // Fewest temporary bans, then fewest offences, then the window that opened longest ago.
    const auto less_offending = [&](std::size_t a, std::size_t b) {
        const OffenceRecord& x = records[a];
        const OffenceRecord& y = records[b];
        if (x.temp_bans != y.temp_bans) return x.temp_bans < y.temp_bans;
        if (x.offences != y.offences) return x.offences < y.offences;
        return tick_ms(now - x.offence_since) > tick_ms(now - y.offence_since);
    };
    std::nth_element(droppable.begin(), droppable.begin() + std::ptrdiff_t(drop), droppable.end(),
                     less_offending);
    std::vector<char> dropped(records.size(), 0);
    for (std::size_t i = 0; i < drop; ++i) dropped[droppable[i]] = 1;
    std::size_t kept_count = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (dropped[i] == 0) records[kept_count++] = records[i];
    records.resize(kept_count);
    return records.size() < kept;
}

// Opens a new counting window once the old one has lasted `window_s` (0: one window forever).
void restart_window_if_over(OffenceRecord& record, std::int32_t window_s, tick_ms now) {
    if (window_s == 0 || elapsed_seconds(now, record.offence_since) < std::uint64_t(window_s))
        return;
    record.offences = 0;
    record.offence_since = now;
}

} // namespace

std::ptrdiff_t find_ip_record(const OffenceRecords& records, std::uint32_t ip) {
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].ip == ip) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void record_server_offence(OffenceRecords& records, const Settings& settings, std::uint32_t ip,
                           tick_ms now) {
    const std::int32_t limit = settings.autoban_server_offense_limit;
    if (limit == 0) return;
    const std::ptrdiff_t index = find_ip_record(records, ip);
    if (index < 0 && !make_room(records, settings, now)) return;
    OffenceRecord& record =
        index < 0 ? add_record(records, ip, now) : records[static_cast<std::size_t>(index)];
    if (record.ban == BanState::permanent) return;
    // Offences from sessions that were in before the ban neither add a ban nor lengthen the
    // one in force; one that ran out is over before this offence counts.
    if (record.ban == BanState::temporary) {
        if (ban_in_force(record, settings, now)) return;
        record.ban = BanState::none;
        record.offences = 0;
        record.offence_since = now;
    }
    restart_window_if_over(record, settings.autoban_server_offense_time, now);
    if (++record.offences < std::uint32_t(limit)) return;

    // Permanent unless temporary bans apply and this one does not reach their limit.
    record.ban = BanState::permanent;
    const std::int32_t temp_limit = settings.autoban_server_temp_limit;
    if (settings.autoban_server_expire_time == 0 || temp_limit == 1) return;
    const std::int32_t reset_s = settings.autoban_server_reset_time;
    if (reset_s != 0 && elapsed_seconds(now, record.temp_bans_since) >= std::uint64_t(reset_s)) {
        record.temp_bans = 0;
        record.temp_bans_since = now;
    }
    ++record.temp_bans;
    if (temp_limit == 0 || record.temp_bans < std::uint32_t(temp_limit)) {
        record.ban = BanState::temporary;
        record.banned_at = now;
    }
}

bool is_refused_by_ban(OffenceRecords& records, const Settings& settings, std::uint32_t ip,
                       tick_ms now) {
    const std::ptrdiff_t index = find_ip_record(records, ip);
    if (index < 0) return false;
    OffenceRecord& record = records[static_cast<std::size_t>(index)];
    if (record.ban == BanState::temporary && !ban_in_force(record, settings, now)) {
        record.ban = BanState::none;
        record.offences = 0;
        record.offence_since = now;
    }
    return record.ban != BanState::none;
}

void record_game_offence(OffenceRecords& game_records, const Settings& settings, std::uint32_t ip,
                         tick_ms now) {
    const std::int32_t limit = settings.autoban_game_offense_limit;
    if (limit == 0) return;
    OffenceRecord& record = find_or_add(game_records, ip, now);
    if (record.ban == BanState::permanent) return;
    restart_window_if_over(record, settings.autoban_game_offense_time, now);
    if (++record.offences >= std::uint32_t(limit)) record.ban = BanState::permanent;
}

void ban_from_game(OffenceRecords& game_records, std::uint32_t ip, tick_ms now) {
    find_or_add(game_records, ip, now).ban = BanState::permanent;
}

bool is_banned_from_game(const OffenceRecords& game_records, std::uint32_t ip) {
    const std::ptrdiff_t index = find_ip_record(game_records, ip);
    return index >= 0 && game_records[static_cast<std::size_t>(index)].ban != BanState::none;
}

} // namespace zembrola
