// bans.txt: its lines, its reading at start-up (garbage and size included), its rewriting,
// and bans that hold across a restart of the server.
#include "base/budgets.h"
#include "base/file_writer.h"
#include "base/format_text.h"
#include "session/service.h"
#include "support/process.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;
using namespace std::string_literals;

namespace {

// Loopback addresses of this file's clients, apart from those other tests use.
constexpr std::uint8_t admin_octet = 151;
constexpr std::uint8_t other_octet = 152;
constexpr std::uint8_t third_octet = 153;
constexpr std::uint8_t fourth_octet = 154;

// The parsed result is dereferenced unchecked, so a test may pass only an address that parses.
std::uint32_t key(std::string_view address) { return *parse_address_key(address); }

// Opened in binary so that "\r\n" and zero bytes come back exactly as they lie on the disk. A file
// that isn't there reads as an empty string, without an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The lines of the file that are bans, without the comment at its head.
std::vector<std::string> ban_lines(const std::filesystem::path& path) {
    // An empty line is kept as an entry, so a stray blank in a written file shows up as a
    // difference. A last line without its newline is kept as well.
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with('#')) lines.push_back(line);
    return lines;
}

// Each case is checked in both directions. An entry without `until_s` is written as "forever", and
// the two counts follow "auto" but not "manual". 4294967295 is the largest count that 32 bits
// hold, and 951825600 falls on a leap day.
TEST(BanFile, LinesReadBackAsTheyWereWritten) {
    const struct {
        BanEntry ban;
        const char* line;
    } cases[] = {
        {{.ip = key("1.2.3.4")}, "1.2.3.4 forever manual"},
        {{.ip = key("255.0.0.9"), .until_s = 1797269768}, "255.0.0.9 2026-12-14T17:36:08Z manual"},
        {{.ip = key("10.0.0.1"), .automatic = true, .offences = 3, .temp_bans = 2},
         "10.0.0.1 forever auto 3 2"},
        {{.ip = key("0.0.0.0"),
          .automatic = true,
          .until_s = 951825600,
          .offences = 4294967295u,
          .temp_bans = 1},
         "0.0.0.0 2000-02-29T12:00:00Z auto 4294967295 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_ban_line(c.ban), c.line);
        BanEntry read;
        EXPECT_EQ(parse_ban_line(c.line, read), BanLineKind::ban) << c.line;
        EXPECT_EQ(read, c.ban) << c.line;
    }
    // A person's edits: blanks, tabs and a Windows line end.
    BanEntry read;
    // A hand-edited line must give the same entry as the tidy one. The blanks before, between and
    // after the words, and the "\r" that std::getline leaves from a Windows line end, count for
    // nothing.
    EXPECT_EQ(parse_ban_line("  1.2.3.4 \t forever   manual \r", read), BanLineKind::ban);
    EXPECT_EQ(read, (BanEntry{.ip = key("1.2.3.4")}));
    for (const char* nothing : {"", "   \r", "# 1.2.3.4 forever manual", "  #"})
        EXPECT_EQ(parse_ban_line(nothing, read), BanLineKind::nothing) << nothing;
}

TEST(BanFile, AnythingElseIsABadLine) {
    for (const std::string& line : {
             "1.2.3.4"s,
             "1.2.3.4 forever"s,
             "1.2.3.4 forever manual extra"s,
             "1.2.3.4 forever auto 3"s,
             "1.2.3.4 forever auto 3 1 9"s,
             "1.2.3.4 forever auto -3 1"s,
             "1.2.3.4 forever auto 3 4294967296"s,
             "1.2.3.4 2026-12-14T17:36:08Z auto 3 0"s, // a temporary ban counts one at least
             "1.2.3.4 forever Manual"s,
             "1.2.3.4 never manual"s,
             "1.2.3.256 forever manual"s,
             "1.2.3 forever manual"s,
             "host.example forever manual"s,
             "1.2.3.4 2026-02-30T00:00:00Z manual"s,
             "1.2.3.4 2026-13-01T00:00:00Z manual"s,
             "1.2.3.4 2026-12-14T24:00:00Z manual"s,
             "1.2.3.4 2026-12-14T17:60:00Z manual"s,
             "1.2.3.4 1969-12-31T23:59:59Z manual"s,
             "1.2.3.4 2026-12-14T17:36:08 manual"s,
             "1.2.3.4 2026-12-14 17:36:08Z manual"s,
             "1.2.3.4 +026-12-14T17:36:08Z manual"s,
             "1.2.3.4\0 forever manual"s,
             "\xC0\xEE forever manual"s,
         }) {
        BanEntry read;
        EXPECT_EQ(parse_ban_line(line, read), BanLineKind::bad) << line;
    }
    // Zero is an ordinary time to this function, although 0 as the end of a ban stands for
    // "forever". The line below takes the last second that a four-digit year can express.
    EXPECT_EQ(format_ban_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(parse_ban_time("9999-12-31T23:59:59Z"), 253402300799);
}

std::string log_of(const TestServer& t) {
    std::string all;
    for (const std::string& line : t.log.messages()) all += line + "\n";
    return all;
}

// Loads the file as start-up does, into a server that started without one.
void load_from(TestServer& t, const std::filesystem::path& path) {
    // Clearing the log first lets a test count the messages of the load alone. The path has to be
    // set before `load_bans`, which is given nothing but the server.
    t.log.clear();
    t.server.bans.path = path.string();
    load_bans(t.server);
}

// Bad lines, an overlong line, a ban already over and good bans are mixed in one file. The numbers
// in the trailing comments are those the log must name, so the comment line and the empty line are
// counted too. The server's clock has to stand between the two dates used, after the start of 2026
// and before the start of 2027.
TEST(BanFile, ACorruptFileIsReportedLineByLineAndTheGoodBansHold) {
    TempDir dir;
    const std::string file = "# kept by hand\n"                                // 1
                             "garbage\n"                                       // 2
                             + std::string(300, 'x') + "\n"                    // 3
                             + "1.2.3.4 2026-01-01T00:00:00Z manual\n"         // 4: over
                             + "127.0.0.152 forever manual\n"                  // 5
                             + "\n"                                            // 6
                             + "5.6.7.8 forever auto three 1\n"                // 7
                             + "9.9.9.9 forever manual\0\n"s                   // 8
                             + "127.0.0.153 2027-01-01T00:00:00Z auto 3 1\r\n" // 9
                             + "127.0.0.154 forever manual";                   // 10, no end
    dir.write_file("bans.txt", file);
    TestServer t;
    load_from(t, dir.path() / "bans.txt");
    const std::string path = (dir.path() / "bans.txt").string();
    for (const int bad : {2, 7, 8})
        EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_BAD_LINE, path.c_str(), bad))) << bad;
    EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_LINE_TOO_LONG, path.c_str(), 3,
                                           static_cast<int>(budget::ban_line_bytes))));
    EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_READ, 3, path.c_str(), 1ULL))) << log_of(t);
    // Three bad lines, one overlong line and the closing summary make five. The comment, the empty
    // line and the ban that is over get no message of their own.
    EXPECT_EQ(t.log.messages().size(), 5u) << log_of(t);
    // The check takes the server's uptime in milliseconds, while the file states calendar time, so
    // this also covers the conversion made when the file is read.
    const tick_ms now = t.clock.uptime_ms();
    for (const char* banned : {"127.0.0.152", "127.0.0.153", "127.0.0.154"})
        EXPECT_TRUE(is_address_banned(t.server, key(banned), now)) << banned;
    for (const char* free : {"1.2.3.4", "5.6.7.8", "9.9.9.9", "127.0.0.155"})
        EXPECT_FALSE(is_address_banned(t.server, key(free), now)) << free;
    // Read, the file is left as it is until a ban changes.
    EXPECT_EQ(read_file(dir.path() / "bans.txt"), file);
}

// Too many good lines are followed by many bad ones, and both memory and log must stay within
// their budgets. The surplus bans and the bad lines past the burst are each reported as a number.
TEST(BanFile, AHugeFileCostsNoMoreThanTheBudget) {
    TempDir dir;
    std::string file;
    const std::size_t beyond = 5;
    for (std::size_t i = 0; i < budget::bans_kept + beyond; ++i)
        file += "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                std::to_string(i & 255) + " forever manual\n";
    // There have to be more bad lines than `budget::log_lines_burst`, as the count expected
    // further down is the difference of the two.
    const std::size_t garbage = 100;
    for (std::size_t i = 0; i < garbage; ++i) file += std::string(1000, '?') + "\n";
    dir.write_file("bans.txt", file);
    TestServer t;
    load_from(t, dir.path() / "bans.txt");
    const std::string path = (dir.path() / "bans.txt").string();
    EXPECT_EQ(t.server.bans.by_hand.size(), budget::bans_kept);
    EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_TOO_MANY, path.c_str(),
                                           static_cast<int>(budget::bans_kept),
                                           static_cast<unsigned long long>(beyond))));
    EXPECT_TRUE(t.log.contains(
        format_text(TXT_BANS_MORE_BAD_LINES, path.c_str(),
                    static_cast<unsigned long long>(garbage - budget::log_lines_burst))));
    // The burst of single reports may be joined by three more lines at most, however many bad
    // lines the file has.
    EXPECT_LE(t.log.messages().size(), std::size_t(budget::log_lines_burst) + 3);
    // No more are placed by hand than are kept.
    EXPECT_FALSE(ban_by_hand(t.server, key("11.0.0.1"), 0));
    EXPECT_TRUE(ban_by_hand(t.server, key("10.0.0.1"), 0)) << "one already there may change";
}

TEST(BanFile, EveryAutomaticBanIsOneForTheFile) {
    // An offence recorded by address alone, with no session behind it.
    TestServer t;
    const std::uint32_t address = key("10.1.2.3");
    // The count starts at 1, so the loop records one offence fewer than the limit: with a limit of
    // 3 it runs twice, and the call after it is the third offence, which bans.
    for (std::int32_t i = 1; i < t.server.settings.autoban_server_offense_limit; ++i) {
        EXPECT_FALSE(record_address_offence(t.server, address, OffenceKind::flood, 0));
        EXPECT_FALSE(t.server.bans.dirty) << "an offence short of a ban changes no ban";
    }
    EXPECT_TRUE(record_address_offence(t.server, address, OffenceKind::flood, 0));
    // The flag has to be raised here as it is for a ban by hand, or an automatic ban would stay
    // out of the file until some other ban changed.
    EXPECT_TRUE(t.server.bans.dirty);
}

TEST(BanFile, AnAdminsBansLeaveMemoryWhenTheyEndAndNeverTakeTheRoomOfNewOnes) {
    TestServer t;
    const auto address = [](std::size_t i) {
        return key("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                   std::to_string(i % 256));
    };
    const std::int64_t in_a_minute = t.clock.calendar_seconds() + 60;
    // Index 0 is banned forever, the other even ones for 60 seconds and the odd ones for 61. The
    // list is then exactly full, with two separate moments at which bans end.
    for (std::size_t i = 0; i < budget::bans_kept; ++i)
        ASSERT_TRUE(
            ban_by_hand(t.server, address(i), i == 0 ? 0 : in_a_minute + std::int64_t(i % 2)));
    EXPECT_FALSE(ban_by_hand(t.server, key("11.0.0.1"), 0)) << "full while they last";

    // Half of them are over, but the loop has not turned yet: the new ban still finds room.
    t.clock.advance(60'000);
    // Only the clock was moved, so `ban_by_hand` itself has to clear out what is over before it
    // judges the list full. A ban is already over at the very second it ends.
    EXPECT_TRUE(ban_by_hand(t.server, key("11.0.0.1"), 0));
    EXPECT_EQ(t.server.bans.by_hand.size(), budget::bans_kept / 2 + 2);
    // The other half go when their time is up, without their addresses coming back.
    t.clock.advance(1'000);
    keep_bans(t.server);
    EXPECT_EQ(t.server.bans.by_hand.size(), 2u);
    EXPECT_TRUE(t.server.bans.by_hand.contains(address(0)));
    EXPECT_TRUE(t.server.bans.by_hand.contains(key("11.0.0.1")));
}

TEST(BanFile, WithoutAWriterThreadTheBansAreWrittenAtTheStop) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "bans.txt";
    TestServer t;
    load_from(t, path);
    int starts = 0;
    // This writer's thread starter throws as the system does when it has no thread to give. The
    // writer is put in place after the load and before the first ban, so each hand-over meets the
    // failure.
    t.server.bans.writer =
        std::make_unique<BackgroundFileWriter>(path.string(), BackgroundFileWriter::Replace{},
                                               [&starts](std::function<void()>) -> std::thread {
                                                   ++starts;
                                                   throw std::system_error(std::make_error_code(
                                                       std::errc::resource_unavailable_try_again));
                                               });
    // The first ban is handed over in the next pass and the second once the interval has gone by,
    // which makes the two starts counted below.
    ASSERT_TRUE(ban_by_hand(t.server, key("10.0.0.1"), 0));
    t.pump();
    ASSERT_TRUE(ban_by_hand(t.server, key("10.0.0.2"), 0));
    t.advance(budget::bans_write_interval_ms);
    EXPECT_EQ(starts, 2) << "each hand-over tries again";
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written on the loop";
    // Both starts fail, yet the log may hold the message once only. It is built from the writer's
    // own failure text, so the comparison covers the stated reason too.
    const std::string told = format_text(TXT_BANS_NO_WRITER, path.string().c_str(),
                                         t.server.bans.writer->thread_failure().c_str());
    const auto lines = t.log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << log_of(t);
    // The flush needs no thread: it writes both bans although the starter still throws.
    flush_bans(t.server);
    EXPECT_EQ(ban_lines(path),
              (std::vector<std::string>{"10.0.0.1 forever manual", "10.0.0.2 forever manual"}));
}

// The first pass writes at once, and the changes after it wait for the interval to end. 500 bans
// therefore cost two writes, one for the first ban and one for the other 499. `bans_kept` must
// allow for at least that many.
TEST(BanFile, AStormOfBansCostsOneWriteEachInterval) {
    TempDir dir;
    TestServer t;
    load_from(t, dir.path() / "bans.txt");
    const std::size_t storm = 500;
    for (std::size_t i = 0; i < storm; ++i) {
        ASSERT_TRUE(ban_by_hand(
            t.server, key("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)), 0));
        t.pump(); // a pass after each ban, as a storm over the wire brings
    }
    t.advance(budget::bans_write_interval_ms - 1);
    // Writing goes on in another thread, so the test waits for it before it reads the counters or
    // the file. Without the wait the result would depend on timing.
    ASSERT_TRUE(t.server.bans.writer->flush(10'000));
    EXPECT_EQ(t.server.bans.writer->outcome().writes, 1u);
    t.advance(1);
    ASSERT_TRUE(t.server.bans.writer->flush(10'000));
    EXPECT_EQ(t.server.bans.writer->outcome().writes, 2u);
    EXPECT_EQ(ban_lines(dir.path() / "bans.txt").size(), storm);
    t.advance(10 * budget::bans_write_interval_ms);
    EXPECT_EQ(t.server.bans.writer->outcome().writes, 2u) << "nothing changed, nothing written";
}

TEST(BanFile, AFailingWriteIsLoggedOnceAndItsRecoveryToo) {
    TempDir dir;
    TestServer t;
    // The folder "gone" isn't there yet, so each write to this path fails until the test creates
    // it.
    const std::filesystem::path path = dir.path() / "gone" / "bans.txt";
    load_from(t, path);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        ASSERT_TRUE(ban_by_hand(t.server, key(address), 0));
        t.advance(budget::bans_write_interval_ms);
        ASSERT_TRUE(t.server.bans.writer->flush(10'000));
    }
    // The outcome of the last write is known only after the flush, so the loop needs one more pass
    // to notice it and log it.
    t.pump();
    // Counts the reports by a phrase out of their text, so rewording that message means changing
    // this phrase as well.
    const auto failures = [&t] {
        std::size_t count = 0;
        for (const std::string& line : t.log.messages())
            if (line.find("cannot be written") != std::string::npos) ++count;
        return count;
    };
    EXPECT_EQ(failures(), 1u) << log_of(t);
    // Failed attempts count as writes: three bans, each with an interval of its own, make three.
    EXPECT_EQ(t.server.bans.writer->outcome().writes, 3u);
    std::filesystem::create_directory(dir.path() / "gone");
    // Creating the folder doesn't start a write by itself; a changed ban does. The file must then
    // hold the two other bans, which were placed while writing failed.
    ASSERT_TRUE(lift_ban(t.server, key("10.0.0.1"), t.clock.uptime_ms()));
    t.advance(budget::bans_write_interval_ms);
    ASSERT_TRUE(t.server.bans.writer->flush(10'000));
    t.pump();
    EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_WRITTEN_AGAIN, path.string().c_str())));
    EXPECT_EQ(ban_lines(path),
              (std::vector<std::string>{"10.0.0.2 forever manual", "10.0.0.3 forever manual"}));
}

Settings with_admin() {
    Settings settings;
    settings.admin_password = "sesame";
    settings.admin_addresses = {AddressRange{.address = 0x7F000000u | admin_octet, .prefix = 32}};
    return settings;
}

// A banned address gets no answer to its hello, so a missing reply counts as the refusal. Each
// call uses a new client, which leaves no session behind to affect the next check.
bool refused(TestServer& t, std::uint8_t octet) {
    ProtocolClient client(octet);
    return !t.hello(client, "HELLO0.83", 100).has_value();
}

// The whole road: bans by hand and by offences, a stop, a start an hour later over the same
// folder, and each ban holding for as long as it had left.
TEST(BanFile, BansHoldAcrossARestartForTheTimeTheyHadLeft) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TempDir dir;
    const std::filesystem::path path = dir.path() / "bans.txt";
    std::int64_t stopped_at = 0;
    {
        // The inner scope ends the first server before the second one starts, so the file is all
        // that passes between them.
        TestServer t(with_admin());
        load_from(t, path);
        ProtocolClient admin(admin_octet);
        t.log_in(admin, "boss");
        t.partyline_chat(admin, "/admin sesame");
        t.partyline_chat(admin, "/ban 127.0.0.152");
        t.partyline_chat(admin, "/ban 127.0.0.153 120");
        // Each round logs in anew and quits with a text that lacks its closing zero, which counts
        // as an offence. The third brings the ban, hence "auto 3 1" in the file: three offences,
        // one temporary ban.
        for (int offence = 0; offence < 3; ++offence) {
            ProtocolClient rogue(fourth_octet);
            ASSERT_FALSE(t.log_in(rogue, "rogue").empty());
            t.send(rogue, wire::USER_QUIT, {}, wire::FieldWriter().u16(0).raw("no zero"));
        }
        t.advance(100'000); // 200 s of the automatic ban's 300 left
        // The bans were placed 100 seconds before this moment. The one for 120 minutes ends at
        // `stopped_at` - 100 + 7200, and the automatic one of 300 seconds at `stopped_at` + 200.
        stopped_at = t.clock.calendar_seconds();
        server_stop(t.server);
    }
    EXPECT_EQ(ban_lines(path),
              (std::vector<std::string>{
                  "127.0.0.152 forever manual",
                  "127.0.0.153 " + format_ban_time(stopped_at - 100 + 120 * 60) + " manual",
                  "127.0.0.154 " + format_ban_time(stopped_at + 200) + " auto 3 1"}));

    TestServer t(with_admin());
    // The service comes back a minute after it stopped.
    t.clock.advance(tick_ms(stopped_at + 60 - t.clock.calendar_seconds()) * 1000);
    // The clock must be set before this load, which works out what is left of each ban. The file
    // holds end times, so the minute of standstill counts: 200 - 60 leaves 140 seconds.
    load_from(t, path);
    EXPECT_TRUE(refused(t, other_octet));
    EXPECT_TRUE(refused(t, third_octet));
    EXPECT_TRUE(refused(t, fourth_octet)) << "the automatic ban has 140 s left";
    EXPECT_TRUE(t.log.contains(format_text(TXT_BANS_READ, 3, path.string().c_str(), 0ULL)));

    // Restored with its count, the next automatic ban is the second one: twice as long.
    ProtocolClient admin(admin_octet);
    t.log_in(admin, "boss");
    t.partyline_chat(admin, "/admin sesame");
    // Empties the queue of the replies to the login, so that the four messages counted below
    // belong to `/bans`.
    admin.receive_all();
    t.partyline_chat(admin, "/bans");
    const auto listed = admin.receive_all();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[3].fields().text(),
              format_text(TXT_ADMIN_BAN_AUTO, "127.0.0.154",
                          format_ban_time(stopped_at + 200).c_str(), 3u, 1u));

    t.partyline_chat(admin, "/unban 127.0.0.152");
    EXPECT_FALSE(refused(t, other_octet));
    t.advance(139'000);
    EXPECT_TRUE(refused(t, fourth_octet));
    t.advance(1000);
    EXPECT_FALSE(refused(t, fourth_octet));
    EXPECT_TRUE(refused(t, third_octet));
    server_stop(t.server);
    // The lifted ban is gone from the file, and the next one has kept its end time to the second
    // through two servers.
    EXPECT_EQ(ban_lines(path).front(),
              "127.0.0.153 " + format_ban_time(stopped_at - 100 + 120 * 60) + " manual");
}

} // namespace
