// Offence records per IPv4 address and the bans they lead to. The server keeps one list
// (`ip_records`, read by admission); each game keeps one of its own for room bans. Records
// in the server's list are budget::offence_records_kept at most; a ban in force keeps its record.
//
// All times are uptime ticks; spans are compared in whole elapsed seconds, so they stay
// right across the 32-bit wrap of the tick.
#pragma once

#include "base/clock.h"
#include "base/settings.h"

#include <cstdint>
#include <vector>

namespace zembrola {

enum class BanState : std::uint32_t { none = 0, temporary = 1, permanent = 2 };

struct OffenceRecord {
    std::uint32_t ip;        // NetAddress::ip_key() of the address
    tick_ms offence_since;   // start of the current offence-counting window
    std::uint32_t offences;  // offences counted in that window
    tick_ms banned_at;       // when the current temporary ban was placed
    tick_ms temp_bans_since; // start of the window for counting temporary bans
    std::uint32_t temp_bans;
    BanState ban;
};

using OffenceRecords = std::vector<OffenceRecord>;

// Index of the first record for `ip`, or -1.
[[nodiscard]] std::ptrdiff_t find_ip_record(const OffenceRecords& records, std::uint32_t ip);

// Misbehaviour that ejected a session (floods, unterminated texts).
void record_server_offence(OffenceRecords& records, const Settings& settings, std::uint32_t ip,
                           tick_ms now);
// The admission test. Lifts a temporary ban whose time is up (clearing the offence count),
// then answers whether the address is still refused.
[[nodiscard]] bool is_refused_by_ban(OffenceRecords& records, const Settings& settings,
                                     std::uint32_t ip, tick_ms now);

// A kick from a game; enough of them ban the address from that game for good.
void record_game_offence(OffenceRecords& game_records, const Settings& settings, std::uint32_t ip,
                         tick_ms now);
// An owner's ban, whatever the kick limit says.
void ban_from_game(OffenceRecords& game_records, std::uint32_t ip, tick_ms now);
[[nodiscard]] bool is_banned_from_game(const OffenceRecords& game_records, std::uint32_t ip);

} // namespace zembrola
