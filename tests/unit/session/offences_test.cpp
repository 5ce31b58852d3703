/*
 * Checks how offences by an address add up to bans, when those bans end and which records are
 * dropped when space runs short. Most tests call the offence functions directly with a list of
 * records, the settings, an address and a tick, so hours or days pass without waiting. The records
 * carry the state from call to call, and asking whether an address is refused may itself lift a
 * ban that has run out, so the calls must come in order of time. The last test takes the same
 * rules through a running server.
 */
#include "base/budgets.h"
#include "session/offences.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

constexpr std::uint32_t address = 0x0500007F;
constexpr tick_ms day_ms = 86'400'000;

// One step of a case: either an offence to record or a hello to judge. `refused` is the expected
// result of a hello and has no meaning for an offence.
struct Event {
    enum { offence, hello } what;
    tick_ms at_ms; // from the start of the case
    bool refused = false;
};

Event offence(tick_ms at_ms) { return {Event::offence, at_ms}; }
Event refused(tick_ms at_ms) { return {Event::hello, at_ms, true}; }
Event admitted(tick_ms at_ms) { return {Event::hello, at_ms, false}; }

// Enough offences for one ban with the default limit of three. The ban starts with the last of
// them, so the cases count its length from from_ms + 2000.
std::vector<Event> three_offences(tick_ms from_ms) {
    return {offence(from_ms), offence(from_ms + 1000), offence(from_ms + 2000)};
}

// Lets a case be written as a sequence of phases. The order is kept as given and not sorted, so
// the phases must be joined in order of time.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case changes the default settings through `settings` and then plays its events. Event times
// are relative to start_ms, which lets the same events be moved to just before the tick wraps.
struct Case {
    const char* what;
    std::function<void(Settings&)> settings;
    std::vector<Event> events;
    tick_ms start_ms = 5'000'000;
};

TEST(ServerBans, OffencesBanAsTheSettingsSay) {
    const auto defaults = [](Settings&) {};
    // In the first case the third offence falls at 2,000 ms and bans for 300 s: a hello at 301,999
    // is refused, one at 302,000 admitted. The next bans last 600 and 900 s. The offence window is
    // 120 s from its first offence and does not slide, so a third offence at 119,999 ms bans while
    // one at 120,000 starts a new count. In the reset case the second ban begins 1,100 s after the
    // first and lasts 300 s again, not 600.
    const Case cases[] = {
        {"default ladder 300, 600, 900 s", defaults,
         three_offences(0) + std::vector{refused(2000 + 299'999), admitted(2000 + 300'000)} +
             three_offences(400'000) +
             std::vector{refused(402'000 + 599'999), admitted(402'000 + 600'000)} +
             three_offences(1'100'000) +
             std::vector{refused(1'102'000 + 899'999), admitted(1'102'000 + 900'000)}},
        {"the ladder across the tick's wrap", defaults,
         three_offences(0) + std::vector{refused(2000 + 299'999), admitted(2000 + 300'000)},
         0xFFFFFFFFu - 100'000},
        {"two offences are not enough", defaults, {offence(0), offence(1000), admitted(2000)}},
        {"offences 121 s apart each open a new window",
         defaults,
         {offence(0), offence(121'000), offence(242'000), offence(363'000), offence(484'000),
          admitted(485'000)}},
        {"the third offence 119.999 s into the window still counts",
         defaults,
         {offence(0), offence(1000), offence(119'999), refused(120'000)}},
        {"the third offence 120 s into the window opens a new one",
         defaults,
         {offence(0), offence(1000), offence(120'000), admitted(121'000)}},
        {"window 0 never closes",
         [](auto& s) { s.autoban_server_offense_time = 0; },
         {offence(0), offence(day_ms), offence(2 * day_ms), refused(2 * day_ms + 1)}},
        {"temp limit 2: the second ban is for good",
         [](auto& s) { s.autoban_server_temp_limit = 2; },
         three_offences(0) + std::vector{admitted(302'000)} + three_offences(400'000) +
             std::vector{refused(402'000 + 20 * day_ms)}},
        {"temp limit 1: the first ban is for good",
         [](auto& s) { s.autoban_server_temp_limit = 1; },
         three_offences(0) + std::vector{refused(2000 + 20 * day_ms)}},
        {"expire time 0: the first ban is for good",
         [](auto& s) { s.autoban_server_expire_time = 0; },
         three_offences(0) + std::vector{refused(2000 + 20 * day_ms)}},
        {"offence limit 0: nothing counts", [](auto& s) { s.autoban_server_offense_limit = 0; },
         three_offences(0) + three_offences(3000) + std::vector{admitted(6000)}},
        {"offence limit 1: the first offence bans",
         [](auto& s) { s.autoban_server_offense_limit = 1; },
         {offence(0), refused(299'999), admitted(300'000)}},
        {"after the reset time the ladder starts over",
         [](auto& s) { s.autoban_server_reset_time = 1000; },
         three_offences(0) + std::vector{admitted(302'000)} + three_offences(1'100'000) +
             std::vector{refused(1'102'000 + 299'999), admitted(1'102'000 + 300'000)}},
        {"offences during a ban neither add a ban nor lengthen it", defaults,
         three_offences(0) + three_offences(10'000) + three_offences(290'000) +
             std::vector{refused(2000 + 299'999), admitted(2000 + 300'000)} +
             three_offences(400'000) +
             std::vector{refused(402'000 + 599'999), admitted(402'000 + 600'000)}},
    };
    Settings settings_template;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of the defaults, so a setting changed by one does not
        // carry over to the next.
        Settings settings = settings_template;
        c.settings(settings);
        OffenceRecords records;
        for (const Event& e : c.events) {
            // In the wrap case this sum passes the largest tick and starts again near 0 while the
            // ban is in force. The ban must still last its full 300 s.
            const tick_ms now = c.start_ms + e.at_ms;
            if (e.what == Event::offence) {
                record_server_offence(records, settings, address, now);
                continue;
            }
            EXPECT_EQ(is_refused_by_ban(records, settings, address, now), e.refused) << e.at_ms;
            // Another address is never caught by this one's record.
            EXPECT_FALSE(is_refused_by_ban(records, settings, address + 1, now));
        }
        // With the limit at 0 an offence must not even leave a record, which is more than never
        // leading to a ban.
        if (settings.autoban_server_offense_limit == 0) {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST(ServerBans, LiftingABanClearsTheOffencesButKeepsTheTemporaryBans) {
    Settings settings;
    // Starts from a record in the middle of its second temporary ban. That ban runs from tick 1000
    // for 600 s, so it holds at 600,999 and is over at 601,000.
    OffenceRecords records{OffenceRecord{address, 0, 3, 1000, 0, 2, BanState::temporary}};
    EXPECT_TRUE(is_refused_by_ban(records, settings, address, 1000 + 599'999));
    // This call does the lifting: the checks below look at what it left in the record. The count
    // of temporary bans stays at 2, which keeps the address's place on the ladder, and the offence
    // window starts again at the moment of lifting, 601,000.
    EXPECT_FALSE(is_refused_by_ban(records, settings, address, 1000 + 600'000));
    EXPECT_EQ(records[0].ban, BanState::none);
    EXPECT_EQ(records[0].offences, 0u);
    EXPECT_EQ(records[0].offence_since, 1000u + 600'000);
    EXPECT_EQ(records[0].temp_bans, 2u);
    EXPECT_EQ(find_ip_record(records, address), 0);
    EXPECT_EQ(find_ip_record(records, address + 1), -1);
}

// A flood of offences from ever new addresses: the records stay within their budget, a ban in
// force keeps its record whole, and records still counting outlast those that count no more.
TEST(ServerBans, OffenceRecordsStayWithinTheirBudget) {
    constexpr std::size_t kept = budget::offence_records_kept;
    constexpr std::uint32_t flood_from = 0x0A000000;
    Settings settings;
    OffenceRecords records;
    tick_ms now = 5'000'000;
    // Three offences at one tick give a ban of 300 s. The flood and the jump of 121 s below both
    // fall within it, so the ban must still stand at the end.
    for (int i = 0; i < 3; ++i) record_server_offence(records, settings, address, now);
    ASSERT_TRUE(is_refused_by_ban(records, settings, address, now));

    std::size_t most = 0;
    std::uint32_t next = flood_from;
    const auto flood = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            record_server_offence(records, settings, next++, now);
            // The size is noted after each offence, so going over the budget for a moment would be
            // caught even if the records were trimmed later.
            most = std::max(most, records.size());
        }
    };
    flood(kept + kept / 2);
    EXPECT_EQ(most, kept);
    EXPECT_GE(find_ip_record(records, next - 1), 0) << "the newest offence is recorded";

    // Two minutes on, the flood's offences count no more; an address that offends twice now
    // is one offence from a ban, and the next flood takes the spent records first.
    now += 121'000;
    constexpr std::uint32_t counting = 0x0600007F;
    record_server_offence(records, settings, counting, now);
    record_server_offence(records, settings, counting, now);
    // With the banned and the counting address in place, at most kept - 2 spent records are left
    // to give way. The flood brings kept new addresses, so its last ones need room beyond that,
    // and the record with two offences must still survive.
    flood(kept);
    EXPECT_EQ(most, kept);
    const std::ptrdiff_t still = find_ip_record(records, counting);
    ASSERT_GE(still, 0);
    EXPECT_EQ(records[std::size_t(still)].offences, 2u);

    const std::ptrdiff_t banned = find_ip_record(records, address);
    // find_ip_record() gives -1 when there is no record, which would become a huge index in the
    // casts below; hence the assertion first.
    ASSERT_GE(banned, 0);
    EXPECT_EQ(records[std::size_t(banned)].offences, 3u);
    EXPECT_EQ(records[std::size_t(banned)].temp_bans, 1u);
    EXPECT_TRUE(is_refused_by_ban(records, settings, address, now));
}

// When bans in force fill the records, none of them is dropped: a new address's offence goes
// unrecorded instead.
TEST(ServerBans, BansInForceAreNeverDroppedForNewOffences) {
    constexpr std::size_t kept = budget::offence_records_kept;
    Settings settings;
    // With a limit of 1 a single offence bans, so one pass over the addresses fills the records
    // with bans. The tick never moves, so none of them can run out and make room.
    settings.autoban_server_offense_limit = 1;
    OffenceRecords records;
    const tick_ms now = 5'000'000;
    for (std::uint32_t ip = 1; ip <= kept + 100; ++ip)
        record_server_offence(records, settings, ip, now);
    ASSERT_EQ(records.size(), kept);
    // A sorted copy, so that the test does not depend on the order of the records. The address
    // number ip must then stand at index ip - 1, which proves that the first `kept` addresses are
    // there without gaps.
    OffenceRecords by_address = records;
    std::sort(by_address.begin(), by_address.end(),
              [](const auto& a, const auto& b) { return a.ip < b.ip; });
    for (std::uint32_t ip = 1; ip <= kept; ++ip) {
        ASSERT_EQ(by_address[ip - 1].ip, ip);
        ASSERT_NE(by_address[ip - 1].ban, BanState::none) << ip;
    }
    EXPECT_TRUE(is_refused_by_ban(records, settings, kept, now));
    EXPECT_FALSE(is_refused_by_ban(records, settings, kept + 1, now));
}

// Kicks count within a window given in seconds, and 0 means it never closes: three kicks a day
// apart still ban. With 10 s, a third kick at 9,999 ms bans and one at 10,000 does not. The ban
// check takes no tick, so a game ban does not run out with time.
TEST(GameBans, KicksBanFromTheGameAndOwnersBanAtOnce) {
    struct GameCase {
        const char* what;
        int limit, window_s;
        std::vector<tick_ms> kicks_ms;
        bool banned;
    };
    const GameCase cases[] = {
        {"three kicks with the defaults", 3, 0, {0, day_ms, 2 * day_ms}, true},
        {"two kicks", 3, 0, {0, 1000}, false},
        {"kicks not recorded", 0, 0, {0, 1, 2, 3, 4}, false},
        {"window closes before the third", 3, 10, {0, 5000, 10'000}, false},
        {"third inside the window", 3, 10, {0, 5000, 9999}, true},
    };
    for (const GameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        settings.autoban_game_offense_limit = c.limit;
        settings.autoban_game_offense_time = c.window_s;
        OffenceRecords banned;
        for (const tick_ms at : c.kicks_ms) record_game_offence(banned, settings, address, at);
        EXPECT_EQ(is_banned_from_game(banned, address), c.banned);
        EXPECT_FALSE(is_banned_from_game(banned, address + 1));
        if (c.limit == 0) {
            EXPECT_TRUE(banned.empty());
        }
    }
    OffenceRecords banned;
    // Takes no settings: a single call bans, whatever the limit for kicks is.
    ban_from_game(banned, address, 0);
    EXPECT_TRUE(is_banned_from_game(banned, address));
}

// The whole road: offences by sessions from one address, then admission refusing it silently
// until the ban runs out, while other addresses come in.
TEST(ServerBans, AdmissionRefusesABannedAddressSilentlyUntilTheBanRunsOut) {
    TestServer t;
    for (int offence_number = 0; offence_number < 3; ++offence_number) {
        ProtocolClient rogue(5);
        ASSERT_FALSE(t.log_in(rogue, "rogue").empty());
        t.send(rogue, wire::USER_QUIT, {}, wire::FieldWriter().u16(0).raw("no zero"));
        t.advance(1000);
    }
    // The malformed quit ended each session. Nobody may be left, or the check for an empty user
    // list after the refused hello would prove nothing.
    ASSERT_TRUE(t.server.users.empty());

    ProtocolClient rogue(5);
    // The log is emptied so that the refusal found next can only come from the hello below.
    t.log.clear();
    EXPECT_FALSE(t.hello(rogue, "HELLO0.83", 100).has_value());
    EXPECT_TRUE(t.log.contains(TXT_HELLO_BANNED));
    EXPECT_TRUE(t.server.users.empty());

    ProtocolClient other(6);
    EXPECT_TRUE(t.admit(other));

    // One second had already passed after the third offence, so this brings the ban to 299,999 ms.
    // The address is still refused then and admitted 1 ms later, so the refused hellos in between
    // have not lengthened the ban.
    t.advance(300'000 - 1000 - 1);
    EXPECT_FALSE(t.hello(rogue, "HELLO0.83", 100).has_value());
    t.advance(1);
    EXPECT_TRUE(t.admit(rogue));
}

} // namespace
