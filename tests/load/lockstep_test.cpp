// The load generator's checker must see every wrong combined frame: it is run against the
// floor's relay as it is and with faults put in (a swapped slot, a dropped frame, a cache
// position naming the wrong packet), in process and through the real programs.
#include "load/lockstep.h"
#include "support/command.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zembrola::load;
using zembrola::test_support::run_command;
using zembrola::test_support::TempDir;

namespace {

// Plays lockstep games in memory to prove that the checker notices wrong combined frames, then
// repeats the check with real processes. In play() the checker makes each player's packet, the
// relay combines them, and the delivery callback may spoil a result before handing it back to the
// same checker as data or as a cache position. The later tests feed bundled datagrams by hand,
// then start the load generator on a free loopback port and read its RESULT line.
enum class Fault { none, swap_slots, drop_frame, wrong_cache_position };

struct Case {
    const char* name;
    Fault fault;
    bool use_cache; // repeated packets travel as cache positions, as the server sends them
    std::vector<std::pair<int, int>> conn_type_and_delay;
};

constexpr int packets_per_player = 120;
// Counted from 0 over the deliveries to slot 0, so the fault falls on the 41st, with correct
// packets before it and play going on after it.
constexpr std::uint64_t faulty_packet = 40;

struct Result {
    std::uint64_t mismatches = 0;
    std::uint64_t missing = 0; // packets due but not received, over all players
    std::size_t lags = 0;
    std::size_t cache_positions = 0;
};

Result play(const Case& c) {
    InputPattern pattern{3, 8};
    std::vector<GameChecker::Player> players;
    for (std::size_t j = 0; j < c.conn_type_and_delay.size(); ++j)
        players.push_back({static_cast<std::uint32_t>(10 + j), c.conn_type_and_delay[j].first,
                           c.conn_type_and_delay[j].second});
    GameChecker checker(pattern, players);
    std::vector<std::int64_t> lags;
    std::int64_t clock = 0;
    std::vector<std::uint64_t> delivered(players.size(), 0);
    std::vector<std::deque<Bytes>> sent_cache(players.size());
    bool cache_fault_pending = c.fault == Fault::wrong_cache_position;
    std::size_t cache_positions = 0;

    LockstepRelay relay(c.conn_type_and_delay, [&](int slot, const Bytes& payload) {
        const std::uint64_t number = delivered[static_cast<std::size_t>(slot)]++;
        Bytes data = payload;
        const bool faulty = slot == 0 && number == faulty_packet;
        // Returning before the cache is touched keeps the dropped bytes out of sent_cache. The
        // checker was not given them either, so later positions still name the right packets.
        if (faulty && c.fault == Fault::drop_frame) return;
        if (faulty && c.fault == Fault::swap_slots) {
            const auto b = static_cast<std::size_t>(pattern.frame_size);
            // Skips the 2-byte length and exchanges the first two blocks of frame_size bytes. With
            // a block of 3, bytes 2 to 4 would change places with bytes 5 to 7; the size stays the
            // same, so only the content gives the swap away.
            std::swap_ranges(data.begin() + 2, data.begin() + 2 + static_cast<std::ptrdiff_t>(b),
                             data.begin() + 2 + static_cast<std::ptrdiff_t>(b));
        }
        auto& cache = sent_cache[static_cast<std::size_t>(slot)];
        const Bytes bytes(data.begin() + 2, data.end());
        const auto hit = std::find(cache.begin(), cache.end(), bytes);
        if (c.use_cache && hit != cache.end()) {
            auto position = static_cast<std::uint8_t>(hit - cache.begin());
            // The first repeat from the faulty packet on names its neighbour instead.
            if (slot == 0 && number >= faulty_packet && cache_fault_pending) {
                // Any position but 0 becomes 0, and 0 becomes 1, so the byte sent differs from the
                // right one whatever it was.
                position = position ? 0 : 1;
                cache_fault_pending = false;
            }
            ++cache_positions;
            checker.received_cache(slot, Payload().u8(position).bytes(), clock, lags);
            // A repeat is not stored again, so a hit leaves the order and the positions of the
            // cache as they were.
            return;
        }
        // Room is made before the push, so positions stay within 0 to 255 and fit one byte. The
        // other entries move down by one: what was at 5 is then at 4.
        if (cache.size() == 256) cache.pop_front();
        cache.push_back(bytes);
        checker.received_data(slot, data, clock, lags);
    });
    for (int packet = 0; packet < packets_per_player; ++packet)
        for (std::size_t j = 0; j < players.size(); ++j) {
            const int slot = static_cast<int>(j);
            const Bytes input = checker.next_packet(slot);
            // Time is simulated, 100 per send. The send is recorded before relay.input, because
            // the relay may deliver from inside that call and the callback stamps deliveries with
            // this clock.
            checker.sent(slot, clock += 100);
            relay.input(slot,
                        Payload().u16(static_cast<std::uint16_t>(input.size())).raw(input).bytes());
        }
    // Without a repeat from packet 40 on, the fault would stay unused and the case would prove
    // nothing.
    EXPECT_FALSE(cache_fault_pending) << "no repeat came to carry the fault";
    Result result{checker.mismatches(), 0, lags.size(), cache_positions};
    for (std::size_t j = 0; j < players.size(); ++j) {
        const int slot = static_cast<int>(j);
        EXPECT_GT(checker.packets_due(slot), 0u);
        // The counts are unsigned, so received is capped at due: 5 due and 7 received give 5 - 5 =
        // 0 instead of wrapping round.
        result.missing += checker.packets_due(slot) -
                          std::min(checker.packets_due(slot), checker.packets_received(slot));
    }
    return result;
}

const std::vector<std::pair<int, int>> two_lan{{1, 1}, {1, 3}};
const std::vector<std::pair<int, int>> three_mixed{{2, 1}, {2, 2}, {2, 1}};
const std::vector<std::pair<int, int>> no_delay{{1, 0}, {1, 0}};

TEST(LockstepChecker, PassesTheRightRelayEveryFrameAccountedFor) {
    for (const Case& c :
         {Case{"two players", Fault::none, false, two_lan},
          Case{"three players, two frames a packet", Fault::none, false, three_mixed},
          Case{"no frame delay", Fault::none, false, no_delay},
          Case{"repeats as cache positions", Fault::none, true, two_lan},
          Case{"cache, two frames a packet", Fault::none, true, three_mixed}}) {
        SCOPED_TRACE(c.name);
        const Result result = play(c);
        EXPECT_EQ(result.mismatches, 0u);
        EXPECT_EQ(result.missing, 0u);
        EXPECT_GT(result.lags, 0u);
        // Holds both ways: repeats must turn up when the cache is on, or it was not exercised, and
        // none may be counted when it is off.
        EXPECT_EQ(result.cache_positions > 0, c.use_cache);
    }
}

TEST(LockstepChecker, CatchesEveryKindOfWrongRelay) {
    for (const Case& c :
         {Case{"swapped slot", Fault::swap_slots, false, two_lan},
          Case{"swapped slot, two frames a packet", Fault::swap_slots, false, three_mixed},
          Case{"dropped frame", Fault::drop_frame, false, two_lan},
          Case{"dropped frame among cache positions", Fault::drop_frame, true, two_lan},
          Case{"dropped frame, two frames a packet", Fault::drop_frame, false, three_mixed},
          Case{"cache names the wrong packet", Fault::wrong_cache_position, true, two_lan}}) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(play(c).mismatches, 0u);
    }
}

TEST(BundleReceiver, HandsOutEachMessageOnceInOrder) {
    BundleSender sender;
    std::vector<Bytes> datagrams;
    for (std::uint8_t i = 0; i < 6; ++i) datagrams.push_back(sender.add(Bytes{i}));
    BundleReceiver receiver;
    std::vector<int> seen;
    const auto take = [&](std::span<const std::uint8_t> message) { seen.push_back(message[0]); };
    receiver.feed(datagrams[0], take);
    receiver.feed(datagrams[0], take); // a repeat adds nothing
    receiver.feed(datagrams[3], take); // carries 3, 2 and 1
    receiver.feed(datagrams[5], take); // carries 5 and 4 after a lost datagram
    EXPECT_FALSE(receiver.feed(Bytes{2, 9, 0, 5, 0}, take)); // claims more than it holds
    // Datagrams 1, 2 and 4 were not fed, yet their messages are here once and in order. Ending at
    // 5 also shows that the refused datagram handed out nothing.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// ---- through the programs ----

std::uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname reads it back and
    // close releases it for the program under test.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::map<std::string, double> result_line(const std::string& output) {
    std::map<std::string, double> values;
    const auto line = output.find("RESULT ");
    if (line == std::string::npos) return values;
    // Skips the 7 characters of "RESULT " and stops at the line's end. If no newline follows, npos
    // makes the length huge and substr clamps it to the text.
    std::istringstream fields(output.substr(line + 7, output.find('\n', line) - line - 7));
    std::string field;
    // "RESULT playing=4 sent=250" gives playing 4 and sent 250. A word without "=" is passed over;
    // std::stod throws if no number follows the sign.
    while (fields >> field)
        if (const auto equals = field.find('='); equals != std::string::npos)
            values[field.substr(0, equals)] = std::stod(field.substr(equals + 1));
    return values;
}

std::map<std::string, double> run_load(std::vector<std::string> arguments) {
    const auto result = run_command(arguments, std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    auto values = result_line(result.output);
    EXPECT_FALSE(values.empty()) << result.output;
    return values;
}

TEST(LoadGenerator, FindsNoFaultInTheFloorAndEveryFaultPutIntoIt) {
    for (const char* fault : {"", "swap", "drop"}) {
        SCOPED_TRACE(*fault ? fault : "no fault");
        const std::string port = std::to_string(free_udp_port());
        std::vector<std::string> arguments{ZEMBROLA_LOAD_BINARY,
                                           "--floor",
                                           "--clients",
                                           "4",
                                           "--seconds",
                                           "2",
                                           "--port",
                                           port,
                                           "--",
                                           ZEMBROLA_FLOOR_BINARY,
                                           "--port",
                                           port,
                                           "--seconds",
                                           "30"};
        // Appended last, so the option lands behind "--" and goes to the floor, not to the
        // generator.
        if (*fault) {
            arguments.push_back("--fault");
            arguments.push_back(fault);
        }
        auto values = run_load(arguments);
        EXPECT_EQ(values["playing"], 4);
        EXPECT_GT(values["sent"], 100);
        if (*fault)
            EXPECT_GT(values["mismatches"], 0);
        else {
            EXPECT_EQ(values["mismatches"], 0);
            EXPECT_GT(values["received"], 100);
            EXPECT_GT(values["delivered"], 90); // late frames on a busy machine are no fault
        }
    }
}

TEST(LoadGenerator, PlaysThroughTheServerWithoutAMismatch) {
    TempDir dir;
    const std::string port = std::to_string(free_udp_port());
    dir.write_file("zembrola.ini", "Port=" + port + "\nMaxUsers=20\nPublic=0\nAllowWebAccess=0\n");
    // The server finds the zembrola.ini written above through its working directory, hence the cd.
    // exec replaces the shell, so the process that was started becomes the server itself.
    auto values = run_load({ZEMBROLA_LOAD_BINARY, "--clients", "4", "--conn-type", "2", "--seconds",
                            "5", "--port", port, "--", "/bin/sh", "-c",
                            "cd '" + dir.path().string() + "' && exec '" ZEMBROLA_BINARY "'"});
    EXPECT_EQ(values["got_in"], 4);
    EXPECT_EQ(values["playing"], 4);
    EXPECT_GT(values["sent"], 50);
    EXPECT_EQ(values["mismatches"], 0);
    EXPECT_GT(values["delivered"], 90);
    EXPECT_GT(values["rss_kb"], 0);
}

} // namespace
