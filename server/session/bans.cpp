/*
 * Bans live in two stores: an admin's bans in the book's by_hand map, and automatic ones in the
 * session's offence records. load_bans fills both from the text file, and every later change only
 * sets the book's dirty flag. keep_bans, meant to be called again and again, drops ended bans and,
 * when the flag is set and the write interval has passed, gathers both stores into one list for a
 * background writer to sort and render. flush_bans does the same without the interval and waits
 * for the writer. Throughout, an end time of 0 means forever, so it is tested before any
 * comparison of times.
 */
#include "session/bans.h"

#include "base/budgets.h"
#include "base/config_reader.h"
#include "base/file_writer.h"
#include "session/session_context.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace zembrola {

namespace {

// These words are both written and matched exactly, case included. Changing one makes existing
// files unreadable and must be repeated in the header text of render_bans_file.
constexpr std::string_view forever_word = "forever";
constexpr std::string_view manual_word = "manual";
constexpr std::string_view automatic_word = "auto";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits at runs of blanks, so leading, trailing and doubled blanks give no empty words. The
// results are views into `line` and last only as long as its text does.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

// Takes plain digits only, with no sign or blanks.
std::optional<std::uint32_t> parse_count(std::string_view text) {
    // Ten digits are enough for the largest 32-bit value and cannot overflow the 64-bit sum. The
    // check after the loop then settles the rest: 4294967295 passes and 4294967296 is refused.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Fixed-width digits of a time; false for anything else.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // There is no bounds check here: the caller must have made sure that at + count lies within
    // the text, as parse_ban_time does by testing the length first.
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Whole seconds, rounded down: 1999 ms count as 1. The difference is brought back to the tick's
// own type before the division.
std::uint64_t elapsed_seconds(tick_ms now, tick_ms since) {
    return static_cast<tick_ms>(now - since) / 1000u;
}

// The length of the record's current temporary ban, as admission measures it.
std::uint64_t temporary_ban_s(const OffenceRecord& record, const Settings& settings) {
    // Each further temporary ban adds one expire time: with 600 s, the third ban lasts 1800 s.
    // Both factors are widened first so that the product is not cut to 32 bits.
    return std::uint64_t(record.temp_bans) * std::uint64_t(settings.autoban_server_expire_time);
}

// The longest span the tick measures without wrapping.
constexpr std::uint64_t longest_tick_span_s = 0x7FFFFFFFu / 1000u;

// Restores an automatic ban read from the file into the offence records, so that admission
// refuses the address until the end the file gives and the next ban is longer, as if the
// server had not stopped.
void restore_automatic(SessionContext& session, const BanEntry& ban, tick_ms now,
                       std::int64_t calendar_now) {
    // An address that already has a record gets it overwritten, so of two automatic lines for one
    // address the later one counts. The reference is taken after push_back, which may move the
    // records.
    const std::ptrdiff_t index = find_ip_record(session.ip_records, ban.ip);
    if (index < 0) session.ip_records.push_back(OffenceRecord{});
    OffenceRecord& record =
        index < 0 ? session.ip_records.back() : session.ip_records[std::size_t(index)];
    record = OffenceRecord{.ip = ban.ip,
                           .offence_since = now,
                           .offences = ban.offences,
                           .banned_at = now,
                           .temp_bans_since = now,
                           .temp_bans = ban.temp_bans,
                           .ban = ban.until_s == 0 ? BanState::permanent : BanState::temporary};
    // A permanent ban has no end to place. Past this point the caller must have dropped bans that
    // are over, or the unsigned subtraction below would give a huge remainder; load_bans does so.
    if (ban.until_s == 0) return;
    // Placed as long ago as makes it end at the time the file gives; a ban the settings now
    // make shorter ends sooner.
    const std::uint64_t remaining_s = std::uint64_t(ban.until_s - calendar_now);
    const std::uint64_t length_s = temporary_ban_s(record, session.settings);
    // With a length of 1800 s and 600 s remaining, the ban is placed 1200 s back, and gather_bans
    // then finds the same 600 s left. With a length of 500 s it is placed at 0 s back and ends
    // after 500 s. The cap is 2147483 s, a little under 25 days.
    const std::uint64_t ago_s =
        std::min(length_s > remaining_s ? length_s - remaining_s : 0, longest_tick_span_s);
    record.banned_at = now - static_cast<tick_ms>(ago_s * 1000u);
}

// Every ban in force, as it comes: the loop gathers them, whoever shows them sorts them.
std::vector<BanEntry> gather_bans(SessionContext& session, std::size_t* left_out) {
    const tick_ms now = session.clock.uptime_ms();
    const std::int64_t calendar_now = session.clock.calendar_seconds();
    std::vector<BanEntry> bans;
    // The 64 is only a guess at the automatic bans, to save reallocations; it limits nothing.
    bans.reserve(std::min(budget::bans_kept, session.bans.by_hand.size() + 64));
    std::size_t over = 0;
    const auto add = [&](const BanEntry& ban) {
        // Bans past the limit are counted, not kept, so that the caller can report how many are
        // missing.
        if (bans.size() < budget::bans_kept)
            bans.push_back(ban);
        else
            ++over;
    };
    // An admin's bans go in first, so when the list fills up the automatic ones are the first left
    // out. An address banned both ways appears twice, once for each store.
    for (const auto& [ip, until_s] : session.bans.by_hand)
        if (until_s == 0 || until_s > calendar_now) add(BanEntry{.ip = ip, .until_s = until_s});
    for (const OffenceRecord& record : session.ip_records) {
        if (record.ban == BanState::none) continue;
        BanEntry ban{.ip = record.ip,
                     .automatic = true,
                     .offences = record.offences,
                     .temp_bans = record.temp_bans};
        if (record.ban == BanState::temporary) {
            // Records hold ticks, which mean nothing after a restart, so the end is turned into
            // calendar time. A ban of 1800 s that began 1200 s ago ends at calendar_now + 600.
            const std::uint64_t length_s = temporary_ban_s(record, session.settings);
            const std::uint64_t elapsed_s = elapsed_seconds(now, record.banned_at);
            if (elapsed_s >= length_s) continue; // over; admission lifts it at the next try
            ban.until_s = calendar_now + std::int64_t(length_s - elapsed_s);
        }
        add(ban);
    }
    if (left_out != nullptr) *left_out = over;
    return bans;
}

// An admin's bans first, then the automatic ones, each by address.
void sort_bans(std::vector<BanEntry>& bans) {
    std::sort(bans.begin(), bans.end(), [](const BanEntry& a, const BanEntry& b) {
        // When the kinds differ, `a` goes first exactly if `b` is the automatic one.
        if (a.automatic != b.automatic) return b.automatic;
        return host_order(a.ip) < host_order(b.ip);
    });
}

// Reports changes of state, not single writes: the first failure in a row is logged, then the
// first success after it. A disk that stays full thus gives one line, not one for each attempt.
void log_outcome(SessionContext& session) {
    BanBook& book = session.bans;
    if (!book.writer) return;
    const BackgroundFileWriter::Outcome outcome = book.writer->outcome();
    // No write has finished since the last look, so there is nothing new to tell.
    if (outcome.writes == book.writes_seen) return;
    book.writes_seen = outcome.writes;
    const bool failing = !outcome.last_failure.empty();
    if (failing && !book.write_failing)
        log_message(session.log, TXT_BANS_WRITE_FAILED, book.path.c_str(),
                    outcome.last_failure.c_str());
    else if (!failing && book.write_failing)
        log_message(session.log, TXT_BANS_WRITTEN_AGAIN, book.path.c_str());
    book.write_failing = failing;
}

// Drops the admin's bans that ended by `calendar_now` and finds the next end; a walk over the
// book only when a ban has ended.
void prune_bans_by_hand(BanBook& book, std::int64_t calendar_now) {
    // next_hand_end_s may be too early, since lifting or replacing a ban does not move it. That
    // costs one walk that drops nothing and finds the true next end.
    if (book.next_hand_end_s == 0 || calendar_now < book.next_hand_end_s) return;
    // The minimum is built afresh from the bans that stay. With ends 100, 250 and 0 at time 120,
    // the first is dropped, 250 becomes the next end and the permanent one is passed over.
    book.next_hand_end_s = 0;
    for (auto ban = book.by_hand.begin(); ban != book.by_hand.end();) {
        if (ban->second != 0 && ban->second <= calendar_now) {
            // erase returns the following entry, so the loop must not step forward again.
            ban = book.by_hand.erase(ban);
            book.dirty = true;
            continue;
        }
        if (ban->second != 0 && (book.next_hand_end_s == 0 || ban->second < book.next_hand_end_s))
            book.next_hand_end_s = ban->second;
        ++ban;
    }
}

// Only ever moves the next end earlier; prune_bans_by_hand is what moves it later.
void note_hand_end(BanBook& book, std::int64_t until_s) {
    if (until_s != 0 && (book.next_hand_end_s == 0 || until_s < book.next_hand_end_s))
        book.next_hand_end_s = until_s;
}

void hand_to_writer(SessionContext& session, tick_ms now) {
    BanBook& book = session.bans;
    std::size_t left_out = 0;
    std::vector<BanEntry> bans = gather_bans(session, &left_out);
    // Told once for the life of the book, since every rewrite of an overfull list would otherwise
    // log it again.
    if (left_out > 0 && !book.overflow_told) {
        log_message(session.log, TXT_BANS_FILE_FULL, book.path.c_str(),
                    static_cast<int>(budget::bans_kept), static_cast<unsigned long long>(left_out));
        book.overflow_told = true;
    }
    // Covers both kinds of ban, unlike next_hand_end_s, and only those handed to the file.
    // keep_bans uses it to rewrite the file once one of them has ended.
    book.next_end_s = 0;
    for (const BanEntry& ban : bans)
        if (ban.until_s != 0 && (book.next_end_s == 0 || ban.until_s < book.next_end_s))
            book.next_end_s = ban.until_s;
    if (!book.writer) book.writer = std::make_unique<BackgroundFileWriter>(book.path);
    // Sorting and rendering, which grow with the number of bans, are the writer's work.
    book.writer->submit([bans = std::move(bans)]() mutable {
        // The list was moved into this job, so sorting it here touches nothing that the session
        // still uses.
        sort_bans(bans);
        return render_bans_file(bans);
    });
    const bool threadless = !book.writer->thread_failure().empty();
    if (threadless && !book.writer_failure_told)
        log_message(session.log, TXT_BANS_NO_WRITER, book.path.c_str(),
                    book.writer->thread_failure().c_str());
    // Follows the present state, so a missing thread is logged once and would be logged again only
    // after a spell with one.
    book.writer_failure_told = threadless;
    book.dirty = false;
    // Needed beside written_at because no tick value can stand for "not yet written": the first
    // write must not wait for the interval.
    book.ever_written = true;
    book.written_at = now;
}

} // namespace

// Defined here, where file_writer.h is included, because destroying the unique_ptr to the writer
// needs the complete type.
BanBook::BanBook() = default;
BanBook::~BanBook() = default;

// The counterpart of parse_ban_time, always in UTC: 90061 gives 1970-01-02T01:01:01Z. The two
// agree for years from 1970 to 9999, where the text is exactly 20 characters.
std::string format_ban_time(std::int64_t calendar_s) {
    using namespace std::chrono;
    const sys_seconds when{seconds{calendar_s}};
    // The whole days give the date, and what is left over gives the time of day.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char text[32];
    std::snprintf(text, sizeof text,
                  "%04d-%02u-%02u"
                  "T%02d:%02d:%02dZ",
                  int(date.year()), unsigned(date.month()), unsigned(date.day()),
                  int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

// Accepts one fixed layout, without blanks, fractions or other time zones. The length is tested
// before any character is looked at, which also keeps read_digits in bounds.
std::optional<std::int64_t> parse_ban_time(std::string_view text) {
    // 2026-12-14T17:36:08Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!read_digits(text, 0, 4, y) || !read_digits(text, 5, 2, mo) ||
        !read_digits(text, 8, 2, d) || !read_digits(text, 11, 2, h) ||
        !read_digits(text, 14, 2, mi) || !read_digits(text, 17, 2, s))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // date.ok() knows the length of each month, so 2026-02-30 is refused. A leap second written as
    // 60 is refused too.
    if (y < 1970 || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const sys_seconds when = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
    return when.time_since_epoch().count();
}

// The key is the four address bytes as they lie in memory, so they are copied, not shifted. Only
// the address is filled in, as the text needs no port.
std::string address_text(std::uint32_t ip_key) {
    platform::NetAddress address;
    std::memcpy(address.ip, &ip_key, 4);
    return address.ip_text();
}

// The inverse of address_text. The parsed number has the first octet in its top byte, so the
// shifts hand the octets over in written order.
std::optional<std::uint32_t> parse_address_key(std::string_view text) {
    const auto address = parse_ipv4_strict(text);
    if (!address) return std::nullopt;
    return platform::NetAddress::from_ipv4(std::uint8_t(*address >> 24),
                                           std::uint8_t(*address >> 16),
                                           std::uint8_t(*address >> 8), std::uint8_t(*address), 0)
        .ip_key();
}

// Makes keys sort as addresses are read: a first octet of 9 comes before 10. Compared directly on
// a little-endian machine, the keys would sort by their last octet first.
std::uint32_t host_order(std::uint32_t ip_key) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &ip_key, 4);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Gives three words for an admin's ban and five for an automatic one, such as "ADDRESS forever
// auto 5 2". parse_ban_line insists on those counts, so the two must change together.
std::string format_ban_line(const BanEntry& ban) {
    std::string line = address_text(ban.ip);
    line += ' ';
    line += ban.until_s == 0 ? std::string(forever_word) : format_ban_time(ban.until_s);
    line += ' ';
    if (!ban.automatic) return line += manual_word;
    line += automatic_word;
    line += ' ' + std::to_string(ban.offences) + ' ' + std::to_string(ban.temp_bans);
    return line;
}

// `ban` is written only when the whole line is good; for any other result it keeps its old value.
// A trailing carriage return is removed first, since words_of does not treat it as a blank.
BanLineKind parse_ban_line(std::string_view line, BanEntry& ban) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> words = words_of(line);
    // A # starts a comment only at the first word; later in a line it is part of a word and makes
    // the line bad.
    if (words.empty() || words[0].starts_with('#')) return BanLineKind::nothing;
    if (words.size() < 3) return BanLineKind::bad;
    BanEntry read;
    const auto ip = parse_address_key(words[0]);
    if (!ip) return BanLineKind::bad;
    read.ip = *ip;
    if (words[1] != forever_word) {
        const auto until = parse_ban_time(words[1]);
        if (!until) return BanLineKind::bad;
        read.until_s = *until;
    }
    if (words[2] == manual_word) {
        // Extra words are an error, not ignored, so a mistyped line is reported instead of being
        // half understood.
        if (words.size() != 3) return BanLineKind::bad;
    } else if (words[2] == automatic_word) {
        if (words.size() != 5) return BanLineKind::bad;
        const auto offences = parse_count(words[3]);
        const auto temp_bans = parse_count(words[4]);
        // A temporary ban's length is counted in temporary bans: it has at least one.
        if (!offences || !temp_bans || (read.until_s != 0 && *temp_bans == 0))
            return BanLineKind::bad;
        read.automatic = true;
        read.offences = *offences;
        read.temp_bans = *temp_bans;
    } else {
        return BanLineKind::bad;
    }
    ban = read;
    return BanLineKind::ban;
}

// Writes the bans in the order given, so the caller sorts. Each header line starts with # and is
// skipped when the file is read back.
std::string render_bans_file(const std::vector<BanEntry>& bans) {
    std::string file =
        "# Bans kept across restarts of the server; it rewrites this file whenever a ban\n"
        "# starts, ends or is lifted. Edit it while the server is stopped. One ban a line:\n"
        "#   ADDRESS END manual\n"
        "#   ADDRESS END auto OFFENCES TEMPORARY_BANS\n"
        "# END is forever, or the time the ban ends in UTC, as 2026-12-14T17:36:08Z.\n"
        "# manual: placed by an admin. auto: earned by offences, with the offences counted\n"
        "# and the temporary bans so far (the next ban lasts longer).\n";
    for (const BanEntry& ban : bans) {
        file += format_ban_line(ban);
        file += '\n';
    }
    return file;
}

void load_bans(SessionContext& session) {
    BanBook& book = session.bans;
    if (book.path.empty()) return;
    // Both clocks are read once, so all the lines are judged and placed against the same moment.
    const tick_ms now = session.clock.uptime_ms();
    const std::int64_t calendar_now = session.clock.calendar_seconds();
    int line_number = 0;
    std::size_t kept = 0;
    std::uint64_t ended = 0;
    std::uint64_t beyond = 0;
    std::uint64_t bad_lines = 0;
    std::string line;
    bool too_long = false;
    // A file of garbage is told line by line up to a log burst, then in one count.
    const auto tell_bad = [&] { return ++bad_lines <= std::uint64_t(budget::log_lines_burst); };
    // Handles one complete line held in `line`, or only reports it when it was too long, as its
    // text is then incomplete.
    const auto take_line = [&] {
        ++line_number;
        if (too_long) {
            if (tell_bad())
                log_message(session.log, TXT_BANS_LINE_TOO_LONG, book.path.c_str(), line_number,
                            static_cast<int>(budget::ban_line_bytes));
            return;
        }
        BanEntry ban;
        switch (parse_ban_line(line, ban)) {
        case BanLineKind::nothing:
            return;
        case BanLineKind::bad:
            if (tell_bad())
                log_message(session.log, TXT_BANS_BAD_LINE, book.path.c_str(), line_number);
            return;
        case BanLineKind::ban:
            break;
        }
        // A ban that ended while the server was down is counted for the log and not restored. This
        // also gives restore_automatic the future end it relies on.
        if (ban.until_s != 0 && ban.until_s <= calendar_now) {
            ++ended;
            return;
        }
        // Counts accepted lines, not distinct addresses, so repeated addresses use up the limit
        // too.
        if (kept >= budget::bans_kept) {
            ++beyond;
            return;
        }
        ++kept;
        if (ban.until_s != 0 && (book.next_end_s == 0 || ban.until_s < book.next_end_s))
            book.next_end_s = ban.until_s;
        if (ban.automatic)
            restore_automatic(session, ban, now, calendar_now);
        else
            book.by_hand[ban.ip] = ban.until_s;
        if (!ban.automatic) note_hand_end(book, ban.until_s);
    };
    // Only the very first piece can carry the byte-order mark.
    bool at_head = true;
    const platform::FileReadResult result =
        platform::read_file_in_pieces(book.path.c_str(), [&](std::string_view piece) {
            // Notepad saves with a byte-order mark; left in place it spoils the first ban.
            constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
            if (at_head && piece.starts_with(utf8_bom)) piece.remove_prefix(utf8_bom.size());
            at_head = false;
            // A piece may end in the middle of a line, so `line` carries the start over to the
            // next piece. Pieces "ab" and "c\nd" give the line "abc" and leave "d" waiting.
            while (!piece.empty()) {
                const std::size_t end = piece.find('\n');
                const std::string_view part = piece.substr(0, end);
                // Only as much of a line is held as a ban can be long.
                if (line.size() + part.size() > budget::ban_line_bytes)
                    too_long = true;
                else
                    line.append(part);
                // No line end in the rest of this piece: keep what was gathered and ask for more.
                if (end == std::string_view::npos) return true;
                take_line();
                line.clear();
                too_long = false;
                piece.remove_prefix(end + 1);
            }
            return true;
        });
    switch (result.status) {
    case platform::FileReadStatus::missing:
        // Having no file is normal and is not logged.
        return;
    case platform::FileReadStatus::failed:
        log_message(session.log, TXT_BANS_UNREADABLE, book.path.c_str(), result.reason.c_str());
        return;
    case platform::FileReadStatus::ok:
        break;
    }
    // The last line may lack a line end, in which case the loop above never took it.
    if (!line.empty() || too_long) take_line();
    // If the burst were 20, 25 bad lines would give 20 separate messages and then a count of 5.
    if (bad_lines > std::uint64_t(budget::log_lines_burst))
        log_message(session.log, TXT_BANS_MORE_BAD_LINES, book.path.c_str(),
                    static_cast<unsigned long long>(bad_lines - budget::log_lines_burst));
    if (beyond > 0)
        log_message(session.log, TXT_BANS_TOO_MANY, book.path.c_str(),
                    static_cast<int>(budget::bans_kept), static_cast<unsigned long long>(beyond));
    log_message(session.log, TXT_BANS_READ, static_cast<int>(kept), book.path.c_str(),
                static_cast<unsigned long long>(ended));
    // What was dropped or skipped leaves the file at its next rewrite; until a ban changes,
    // the file stays as the operator left it.
}

std::vector<BanEntry> bans_in_force(SessionContext& session, std::size_t* left_out) {
    std::vector<BanEntry> bans = gather_bans(session, left_out);
    sort_bans(bans);
    return bans;
}

// Cheap enough to call on every change: the writing is left to keep_bans, so many changes within
// one interval become one write.
void bans_changed(SessionContext& session) { session.bans.dirty = true; }

void keep_bans(SessionContext& session) {
    BanBook& book = session.bans;
    // Comes before the path test because an admin's bans must also end when no file is kept.
    prune_bans_by_hand(book, session.clock.calendar_seconds());
    if (book.path.empty()) return;
    log_outcome(session);
    if (!book.dirty && book.next_end_s != 0 && session.clock.calendar_seconds() >= book.next_end_s)
        book.dirty = true; // a ban in the file ran out
    if (!book.dirty) return;
    const tick_ms now = session.clock.uptime_ms();
    // The flag stays set when it is too early, so a later call does the write.
    if (book.ever_written && !has_elapsed(now, book.written_at, budget::bans_write_interval_ms))
        return;
    hand_to_writer(session, now);
}

void flush_bans(SessionContext& session) {
    BanBook& book = session.bans;
    if (book.path.empty()) return;
    // Ignores the write interval, because a change still held back by it would otherwise not reach
    // the file.
    if (book.dirty) hand_to_writer(session, session.clock.uptime_ms());
    // The result is dropped because log_outcome, which must come after the wait, reports how the
    // write went.
    if (book.writer) (void)book.writer->flush(book.writer->stop_wait_ms);
    log_outcome(session);
}

bool is_address_banned(SessionContext& session, std::uint32_t ip, tick_ms now) {
    const std::ptrdiff_t index = find_ip_record(session.ip_records, ip);
    // Must be read before is_refused_by_ban, which may lift a ban that has run out. Banned before
    // and not refused after means that it did, and the file has to follow.
    const bool was_banned =
        index >= 0 && session.ip_records[std::size_t(index)].ban != BanState::none;
    const bool refused = is_refused_by_ban(session.ip_records, session.settings, ip, now);
    if (was_banned && !refused) bans_changed(session);
    const auto by_hand = session.bans.by_hand.find(ip);
    if (by_hand == session.bans.by_hand.end()) return refused;
    // An admin's ban that is over is removed here, without waiting for the next pass. The answer
    // is then whatever the automatic ban gave, as the two are independent.
    if (by_hand->second == 0 || by_hand->second > session.clock.calendar_seconds()) return true;
    session.bans.by_hand.erase(by_hand);
    bans_changed(session);
    return refused;
}

// An `until_s` of 0 bans forever. A second ban on an address replaces the end of the first, even
// when the book is full; false means a new address found no room.
bool ban_by_hand(SessionContext& session, std::uint32_t ip, std::int64_t until_s) {
    auto& by_hand = session.bans.by_hand;
    // Bans that ended never take the room of a new one, even before the pass that drops them.
    if (!by_hand.contains(ip) && by_hand.size() >= budget::bans_kept)
        prune_bans_by_hand(session.bans, session.clock.calendar_seconds());
    // Tested again because pruning may have freed nothing.
    if (!by_hand.contains(ip) && by_hand.size() >= budget::bans_kept) return false;
    by_hand[ip] = until_s;
    note_hand_end(session.bans, until_s);
    bans_changed(session);
    return true;
}

// Clears both kinds of ban and returns false when the address had neither, in which case no
// rewrite is asked for.
bool lift_ban(SessionContext& session, std::uint32_t ip, tick_ms now) {
    bool lifted = session.bans.by_hand.erase(ip) > 0;
    const std::ptrdiff_t index = find_ip_record(session.ip_records, ip);
    if (index >= 0) {
        OffenceRecord& record = session.ip_records[std::size_t(index)];
        if (record.ban != BanState::none) {
            // As when a ban runs out: the offences start again from none.
            record.ban = BanState::none;
            // temp_bans is left as it is, so a later temporary ban still builds on the earlier
            // ones.
            record.offences = 0;
            record.offence_since = now;
            lifted = true;
        }
    }
    if (lifted) bans_changed(session);
    return lifted;
}

} // namespace zembrola
