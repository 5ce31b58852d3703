// Bans that outlive the process: an admin's bans of an address, and the automatic bans of
// the offence records, kept in bans.txt in the working folder. The file is read once at
// start-up; every change marks it for a rewrite, which a thread of its own does at most once
// every budget::bans_write_interval_ms, so the loop never waits on the disk.
//
// Automatic bans are kept in uptime ticks like every other span of the offence records, and
// turned into calendar times only in the file. An admin's bans end at a calendar second:
// they may last far longer than the tick can count.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zembrola {

class BackgroundFileWriter;
struct SessionContext;

// One ban as a line of the file shows it. Addresses are NetAddress::ip_key() values.
struct BanEntry {
    std::uint32_t ip = 0;
    bool automatic = false;
    std::int64_t until_s = 0; // calendar second it ends; 0 for good
    std::uint32_t offences = 0;
    std::uint32_t temp_bans = 0;
    bool operator==(const BanEntry&) const = default;
};

// An admin's ban lasts this long at most, so that its end stays a time a person can read.
inline constexpr std::int64_t max_ban_minutes = 10LL * 366 * 24 * 60;

struct BanBook {
    BanBook();
    ~BanBook();
    BanBook(const BanBook&) = delete;
    BanBook& operator=(const BanBook&) = delete;

    // An admin's bans: the calendar second each ends, 0 for good. At most budget::bans_kept.
    std::unordered_map<std::uint32_t, std::int64_t> by_hand;
    std::int64_t next_hand_end_s = 0; // the earliest end among them; 0 none (they leave then)
    // Where the bans are kept; empty keeps them in memory only (tests that do not ask).
    std::string path;
    std::unique_ptr<BackgroundFileWriter> writer;
    bool dirty = false; // the file no longer says what is in force
    bool ever_written = false;
    tick_ms written_at = 0;      // when the last rewrite was handed to the writer
    std::int64_t next_end_s = 0; // the earliest end of a ban the file holds; 0 none
    std::uint64_t writes_seen = 0;
    bool write_failing = false;
    bool overflow_told = false;       // the log said the file cannot hold every ban
    bool writer_failure_told = false; // the log said the writer's thread cannot start
};

// "2026-12-14T17:36:08Z" for a calendar second, and back; nothing for any other text or a
// time outside the years 1970 to 9999.
std::string format_ban_time(std::int64_t calendar_s);
[[nodiscard]] std::optional<std::int64_t> parse_ban_time(std::string_view text);

std::string address_text(std::uint32_t ip_key);
// A strict dotted address as a NetAddress::ip_key() value.
[[nodiscard]] std::optional<std::uint32_t> parse_address_key(std::string_view text);
// The address in the order of its bytes, first byte highest (as AddressRange takes it).
std::uint32_t host_order(std::uint32_t ip_key);

std::string format_ban_line(const BanEntry& ban);
enum class BanLineKind { ban, nothing, bad };
// A line without its line break; blank lines and comments are nothing.
[[nodiscard]] BanLineKind parse_ban_line(std::string_view line, BanEntry& ban);
// The whole file: a comment that explains it, then one line a ban.
std::string render_bans_file(const std::vector<BanEntry>& bans);

// Reads the file at start-up: bans that ended are dropped, bad lines logged with their
// numbers and skipped, lines beyond budget::bans_kept bans counted and logged. A missing
// file is no ban at all; one that cannot be read is logged and the server starts without.
void load_bans(SessionContext& session);

// Every ban in force: the admin's first, then the automatic ones, at most
// budget::bans_kept. `left_out` gets how many did not fit.
std::vector<BanEntry> bans_in_force(SessionContext& session, std::size_t* left_out = nullptr);

// A ban started, ended or was lifted: the file is to be written again.
void bans_changed(SessionContext& session);
// Each pass: drops the admin's bans that ended, hands a rewrite to the writer when one is
// due, notices bans that ran out, and logs a failing (or recovered) write once.
void keep_bans(SessionContext& session);
// At the stop: the last rewrite, waited for at most budget::bans_stop_wait_ms.
void flush_bans(SessionContext& session);

// The admission test of both kinds of ban; a ban found over is lifted (and the file marked).
[[nodiscard]] bool is_address_banned(SessionContext& session, std::uint32_t ip, tick_ms now);
// An admin's ban until `until_s` (0 for good). False when the book is full.
[[nodiscard]] bool ban_by_hand(SessionContext& session, std::uint32_t ip, std::int64_t until_s);
// Lifts every ban of the address; false when there was none.
bool lift_ban(SessionContext& session, std::uint32_t ip, tick_ms now);

} // namespace zembrola
