#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "support/raw_peer.h"
#include "transport/buffered_udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

struct Entry {
    std::uint16_t serial;
    std::string bytes;
};

Bytes bundle(std::initializer_list<Entry> entries) {
    Bytes out{static_cast<std::uint8_t>(entries.size())};
    for (const Entry& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.serial));
        out.push_back(static_cast<std::uint8_t>(e.serial >> 8));
        out.push_back(static_cast<std::uint8_t>(e.bytes.size()));
        out.push_back(static_cast<std::uint8_t>(e.bytes.size() >> 8));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

struct BufferedUdp : ::testing::Test {
    ManualClock clock;
    CaptureLog log{clock};
    SocketRegistry registry;
    zembrola::BufferedUdp socket{registry, log};
    RawPeer peer{1};

    void SetUp() override {
        ASSERT_EQ(socket.open(0), 0);
        socket.set_peer(peer.address());
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(socket.local_port()); }
    // Sends a datagram and waits until it is there to read.
    void deliver(const Bytes& datagram, const RawPeer& from) {
        from.send_to(port(), datagram);
        ASSERT_EQ(wait_for_sockets(registry, 1, 0), 1);
    }
    void deliver(const Bytes& datagram) { deliver(datagram, peer); }
    // The next message as text, or "-" when none is handed out.
    std::string next(bool peek = false) {
        Bytes buffer(32768);
        std::size_t length = buffer.size();
        if (socket.receive(buffer.data(), length, peek, nullptr) != 0) return "-";
        return std::string(buffer.begin(), buffer.begin() + static_cast<long>(length));
    }
};

TEST_F(BufferedUdp, BundlesCarryTheNewestThreeNewestFirst) {
    const std::string texts[] = {"a", "bb", "ccc", "dddd"};
    std::vector<Bytes> sent;
    for (const std::string& t : texts) {
        EXPECT_EQ(socket.send(t.data(), t.size()), 0);
        const auto got = peer.receive();
        ASSERT_TRUE(got);
        sent.push_back(*got);
    }
    EXPECT_EQ(sent[0], bundle({{0, "a"}}));
    EXPECT_EQ(sent[1], bundle({{1, "bb"}, {0, "a"}}));
    EXPECT_EQ(sent[3], bundle({{3, "dddd"}, {2, "ccc"}, {1, "bb"}}));
}

TEST_F(BufferedUdp, ResendRecentSendsWhatItHasWithoutNumbering) {
    for (char c : std::string("vwxyz")) {
        ASSERT_EQ(socket.send(&c, 1), 0);
        ASSERT_TRUE(peer.receive());
    }
    socket.resend_recent(7);
    EXPECT_EQ(peer.receive(), bundle({{4, "z"}, {3, "y"}, {2, "x"}, {1, "w"}, {0, "v"}}));
    EXPECT_EQ(socket.next_serial, 5);
}

TEST_F(BufferedUdp, TheHistoryKeepsTheLatestTwoHundredFiftySixAcrossItsWrap) {
    // Lengths vary so that reused storage must take each new length exactly, and cross the
    // size an entry holds in itself both ways (256 is no multiple of 7: an entry's next
    // message has another length).
    const auto text_of = [](int i) {
        static constexpr std::size_t lengths[] = {1, 45, 44, 0, 7, 300, 60};
        return std::string(i == 0 ? 3000 : lengths[i % 7], static_cast<char>('a' + i % 26));
    };
    for (int i = 0; i < 300; ++i) {
        const std::string text = text_of(i);
        ASSERT_EQ(socket.send(text.data(), text.size()), 0);
        ASSERT_TRUE(peer.receive());
    }
    socket.resend_recent(3);
    EXPECT_EQ(peer.receive(),
              bundle({{299, text_of(299)}, {298, text_of(298)}, {297, text_of(297)}}));
    socket.resend_recent(300);
    const auto all = peer.receive();
    ASSERT_TRUE(all);
    Bytes expected{255};
    for (int i = 299; i > 299 - 255; --i) {
        const Bytes one = bundle({{static_cast<std::uint16_t>(i), text_of(i)}});
        expected.insert(expected.end(), one.begin() + 1, one.end());
    }
    EXPECT_EQ(*all, expected) << "one count byte; the 255 newest, newest first";
    EXPECT_EQ(peer.receive(), bundle({{44, text_of(44)}}))
        << "the oldest kept, in a bundle of its own";
}

// The entries of a bundle the socket sent, newest first; a malformed one fails the test.
std::vector<Entry> entries_of(const Bytes& datagram) {
    std::vector<Entry> entries;
    EXPECT_GE(datagram.size(), 2u);
    EXPECT_LE(datagram.size(), budget::datagram) << "longer than a peer reads";
    std::size_t position = 1;
    for (std::size_t i = 0; i < datagram.at(0); ++i) {
        EXPECT_LE(position + 4, datagram.size());
        if (position + 4 > datagram.size()) break;
        const auto serial =
            static_cast<std::uint16_t>(datagram[position] | datagram[position + 1] << 8);
        const std::size_t size = datagram[position + 2] | datagram[position + 3] << 8;
        EXPECT_LE(position + 4 + size, datagram.size());
        if (position + 4 + size > datagram.size()) break;
        const auto* bytes = datagram.data() + position + 4;
        entries.push_back({serial, std::string(bytes, bytes + size)});
        if (i > 0) {
            EXPECT_EQ(serial, static_cast<std::uint16_t>(entries[i - 1].serial - 1));
        }
        position += 4 + size;
    }
    EXPECT_EQ(position, datagram.size()) << "nothing after the entries";
    return entries;
}

// Every message travels three times whatever its size: messages that do not fit into one
// datagram beside it go in further datagrams, so a receiver that loses any one datagram
// still has everything, in order.
TEST_F(BufferedUdp, LongMessagesStillTravelThreeTimes) {
    struct Step {
        bool held;
        std::size_t size;
        int times = 1;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    constexpr std::size_t largest = budget::bundled_message;
    const Case cases[] = {
        {"two long ones in a row", {{false, 10, 2}, {false, 20000, 2}, {false, 10, 2}}},
        {"long ones held", {{false, 10}, {true, 10}, {true, 20000, 2}, {false, 10, 2}}},
        {"a long one after many held", {{true, 300, 20}, {false, 30000}, {false, 10, 2}}},
        {"the largest, and longer ones cut to it",
         {{false, 10}, {false, largest}, {false, 40000, 5}, {false, 10, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zembrola::BufferedUdp sender{registry, log};
        ASSERT_EQ(sender.open(0), 0);
        sender.set_peer(peer.address());
        std::vector<std::string> sent; // by serial, as they must arrive
        std::vector<Bytes> datagrams;
        const auto collect = [&] {
            while (auto datagram = peer.receive(20)) datagrams.push_back(*datagram);
        };
        for (const Step& step : c.steps) {
            for (int i = 0; i < step.times; ++i) {
                const std::string text(step.size, static_cast<char>('a' + sent.size() % 26));
                if (step.held)
                    sender.hold(text.data(), text.size());
                else
                    ASSERT_EQ(sender.send(text.data(), text.size()), 0);
                sent.push_back(text.substr(0, largest));
                collect();
            }
        }
        ASSERT_FALSE(sender.holding());
        EXPECT_LE(sender.history_bytes(), zembrola::BufferedUdp::history_budget);

        std::vector<int> carried(sent.size());
        for (const Bytes& datagram : datagrams)
            for (const Entry& entry : entries_of(datagram)) {
                ASSERT_LT(entry.serial, sent.size());
                EXPECT_EQ(entry.bytes, sent[entry.serial]) << entry.serial;
                ++carried[entry.serial];
            }
        // The last two were followed by fewer than two rounds.
        for (std::size_t serial = 0; serial + 2 < sent.size(); ++serial)
            EXPECT_EQ(carried[serial], 3) << serial;

        for (std::size_t lost = 0; lost < datagrams.size(); ++lost) {
            SCOPED_TRACE("datagram " + std::to_string(lost) + " lost");
            SocketRegistry receiving;
            zembrola::BufferedUdp receiver{receiving, log};
            ASSERT_EQ(receiver.open(0), 0);
            receiver.set_peer(peer.address());
            std::vector<std::string> got;
            for (std::size_t i = 0; i < datagrams.size(); ++i) {
                if (i == lost) continue;
                peer.send_to(static_cast<std::uint16_t>(receiver.local_port()), datagrams[i]);
                ASSERT_EQ(wait_for_sockets(receiving, 1, 0), 1);
                Bytes buffer(32768);
                for (int reads = 0; reads < 300; ++reads) {
                    std::size_t length = buffer.size();
                    if (receiver.receive(buffer.data(), length, false, nullptr) != 0) break;
                    got.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(length));
                }
            }
            // Only the newest, carried by the last datagram alone, may be missing.
            ASSERT_LE(got.size(), sent.size());
            EXPECT_GE(got.size() + 1, sent.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
        }
    }
}

// However large the messages, the copies kept for later datagrams and resends stay within
// the history's budget, and the newest are kept.
TEST_F(BufferedUdp, TheHistoryHoldsAtMostItsBudget) {
    std::vector<std::string> sent;
    for (int i = 0; i < 256; ++i) {
        const std::size_t size = i % 4 == 3 ? 100 : budget::bundled_message - i;
        sent.emplace_back(size, static_cast<char>('a' + i % 26));
        if (i % 2 == 0)
            socket.hold(sent.back().data(), size);
        else
            ASSERT_EQ(socket.send(sent.back().data(), size), 0);
        ASSERT_LE(socket.history_bytes(), zembrola::BufferedUdp::history_budget) << i;
        while (peer.receive(0)) {}
    }
    EXPECT_LT(socket.history_count(), 10u);
    EXPECT_GE(socket.history_count(), 3u);
    while (peer.receive(50)) {}
    // What is kept is the newest, whole.
    socket.resend_recent(256);
    std::vector<Entry> resent;
    while (auto datagram = peer.receive()) {
        const std::vector<Entry> entries = entries_of(*datagram);
        resent.insert(resent.end(), entries.begin(), entries.end());
        if (resent.size() >= socket.history_count()) break;
    }
    ASSERT_EQ(resent.size(), socket.history_count());
    std::size_t bytes = 0;
    for (std::size_t age = 0; age < resent.size(); ++age) {
        EXPECT_EQ(resent[age].serial, 255 - age);
        EXPECT_EQ(resent[age].bytes, sent[255 - age]);
        bytes += resent[age].bytes.size();
    }
    EXPECT_EQ(bytes, socket.history_bytes());
}

TEST_F(BufferedUdp, HeldMessagesRideOnTheNextDatagramAndStillTravelThreeTimes) {
    const auto send = [this](const std::string& t) {
        ASSERT_EQ(socket.send(t.data(), t.size()), 0);
    };
    const auto hold = [this](const std::string& t) { socket.hold(t.data(), t.size()); };
    send("a");
    EXPECT_EQ(peer.receive(), bundle({{0, "a"}}));
    hold("b");
    hold("c");
    EXPECT_TRUE(socket.holding());
    EXPECT_FALSE(peer.receive(50));
    send("d");
    EXPECT_FALSE(socket.holding());
    EXPECT_EQ(peer.receive(), bundle({{3, "d"}, {2, "c"}, {1, "b"}, {0, "a"}}));
    send("e");
    EXPECT_EQ(peer.receive(), bundle({{4, "e"}, {3, "d"}, {2, "c"}, {1, "b"}, {0, "a"}}));
    send("f");
    EXPECT_EQ(peer.receive(), bundle({{5, "f"}, {4, "e"}, {3, "d"}, {2, "c"}, {1, "b"}}));
    // Once the held ones have travelled three times, bundles are the plain three again.
    send("g");
    EXPECT_EQ(peer.receive(), bundle({{6, "g"}, {5, "f"}, {4, "e"}}));
}

TEST_F(BufferedUdp, HeldMessagesGoOutOnAFlushAResendOrWhenTooMany) {
    socket.flush_held();
    EXPECT_FALSE(peer.receive(50)) << "nothing held, nothing sent";
    socket.hold("a", 1);
    socket.flush_held();
    EXPECT_EQ(peer.receive(), bundle({{0, "a"}}));
    socket.hold("b", 1);
    socket.resend_recent(1);
    EXPECT_EQ(peer.receive(), bundle({{1, "b"}, {0, "a"}}));
    EXPECT_EQ(peer.receive(), bundle({{1, "b"}}));
    // A long run of holds is sent in pieces rather than kept for one huge datagram.
    for (int i = 0; i < 100; ++i) socket.hold("x", 1);
    const auto piece = peer.receive();
    ASSERT_TRUE(piece);
    EXPECT_LT(piece->at(0), 100 + 3);
    EXPECT_GE(piece->at(0), 3);
    EXPECT_TRUE(socket.holding());
}

TEST_F(BufferedUdp, RepeatsAreHandedOutOnce) {
    deliver(bundle({{0, "m0"}}));
    EXPECT_EQ(next(), "m0");
    deliver(bundle({{0, "m0"}}));
    EXPECT_EQ(next(), "-");
    EXPECT_FALSE(socket.has_data());
}

TEST_F(BufferedUdp, OneDatagramCanHandOutSeveralMessagesInOrder) {
    deliver(bundle({{2, "m2"}, {1, "m1"}, {0, "m0"}}));
    EXPECT_EQ(next(), "m0");
    EXPECT_FALSE(socket.readable); // the rest come from the reorder buffer
    EXPECT_TRUE(socket.has_data());
    EXPECT_EQ(next(true), "m1"); // a peek leaves it next
    EXPECT_EQ(next(), "m1");
    EXPECT_EQ(next(), "m2");
    EXPECT_FALSE(socket.has_data());
}

TEST_F(BufferedUdp, AGapHoldsLaterMessagesBack) {
    deliver(bundle({{2, "m2"}, {1, "m1"}, {0, "m0"}}));
    for (int i = 0; i < 3; ++i) next();
    deliver(bundle({{5, "m5"}}));
    EXPECT_EQ(next(), "-");
    deliver(bundle({{4, "m4"}, {3, "m3"}}));
    EXPECT_EQ(next(), "m3");
    EXPECT_EQ(next(), "m4");
    EXPECT_EQ(next(), "m5");
}

// A datagram that leads with the expected message is handed out straight away, yet what
// else it carries is taken exactly as any other datagram's would be.
TEST_F(BufferedUdp, TheMessageInOrderLeavesNothingBehindThatCountsAndLosesNothing) {
    struct Case {
        const char* what;
        Bytes datagram;
        std::vector<std::string> handed_out; // until none is left
        std::size_t waiting_after;
    };
    Bytes cut_second = bundle({{4, "m4"}, {6, "m6"}});
    cut_second.resize(cut_second.size() - 1);
    const Case cases[] = {
        {"alone", bundle({{0, "m0"}}), {"m0"}, 0},
        {"older copies after it", bundle({{1, "m1"}, {0, "m0"}}), {"m1"}, 0},
        {"a newer one after it", bundle({{2, "m2"}, {3, "m3"}}), {"m2", "m3"}, 0},
        {"a cut one after it", cut_second, {"m4"}, 0},
        {"itself again after it", bundle({{5, "m5"}, {5, "m5"}}), {"m5"}, 0},
        {"a message beyond a gap after it", bundle({{6, "m6"}, {8, "m8"}}), {"m6"}, 1},
    };
    for (const Case& c : cases) {
        deliver(c.datagram);
        std::vector<std::string> got;
        for (std::string m = next(); m != "-"; m = next()) got.push_back(m);
        EXPECT_EQ(got, c.handed_out) << c.what;
        EXPECT_EQ(socket.waiting_count(), c.waiting_after) << c.what;
    }
    deliver(bundle({{7, "m7"}}));
    EXPECT_EQ(next(), "m7");
    EXPECT_EQ(next(), "m8") << "kept from beyond the gap";
}

TEST_F(BufferedUdp, TruncatedDatagramsHandOutOnlyWhatFits) {
    // Heard before: what a datagram carries is kept even when it is not the message due.
    socket.peer_port_latched = true;
    deliver(Bytes{1});
    EXPECT_EQ(next(), "-");
    Bytes cut = bundle({{1, "m1"}, {0, "m0"}});
    cut.resize(cut.size() - 1); // the second entry claims more than is left
    deliver(cut);
    EXPECT_EQ(next(), "-");
    deliver(bundle({{0, "m0"}}));
    EXPECT_EQ(next(), "m0");
    EXPECT_EQ(next(), "m1"); // the first entry of the cut datagram was kept
    Bytes header_only{3, 7};
    deliver(header_only);
    EXPECT_EQ(next(), "-");
}

TEST_F(BufferedUdp, AForeignSenderIsDroppedWhole) {
    RawPeer stranger{2};
    deliver(bundle({{1, "evil1"}, {0, "evil0"}}), stranger);
    EXPECT_EQ(next(), "-");
    EXPECT_FALSE(socket.has_data());
    RawPeer same_address_other_port{1};
    deliver(bundle({{0, "good"}}), same_address_other_port);
    EXPECT_EQ(next(), "good");
}

TEST_F(BufferedUdp, TheFirstDatagramUsedLatchesItsPort) {
    RawPeer data_port{1};
    // Not a bundle; a bundle of nothing; junk; only messages beyond the one due: whatever
    // else sends from the peer's address must not take the session's port.
    RawPeer stray{1};
    const std::vector<std::pair<Bytes, RawPeer*>> unused = {
        {Bytes{1}, &data_port},
        {Bytes{0, 0}, &stray},
        {Bytes{2, 0x55, 0x55, 0x55}, &stray},
        {bundle({{2, "m2"}, {1, "m1"}}), &stray},
    };
    for (const auto& [datagram, from] : unused) {
        deliver(datagram, *from);
        EXPECT_EQ(next(), "-");
        EXPECT_FALSE(socket.peer_port_latched);
    }
    deliver(bundle({{0, "m0"}}), data_port);
    EXPECT_EQ(next(), "m0");
    EXPECT_TRUE(socket.peer_port_latched);
    EXPECT_EQ(socket.peer.port, data_port.port());
    // The handshake's port, or anyone else behind the same address, is not heard any more.
    deliver(bundle({{1, "evil"}}), peer);
    EXPECT_EQ(next(), "-");
    EXPECT_EQ(socket.waiting_count(), 0u);
    deliver(bundle({{1, "m1"}}), data_port);
    EXPECT_EQ(next(), "m1");
}

TEST_F(BufferedUdp, SerialsStayInOrderAcrossTheWrap) {
    socket.expected_serial = 65534;
    deliver(bundle({{65535, "last"}, {65534, "before"}, {65533, "stale"}}));
    EXPECT_EQ(next(), "before");
    EXPECT_EQ(next(), "last");
    deliver(bundle({{1, "one"}, {0, "zero"}, {65535, "last"}}));
    EXPECT_EQ(next(), "zero");
    EXPECT_EQ(next(), "one");
    // Late copies of the messages just below the wrap must not wait for a later round.
    deliver(bundle({{65535, "last"}, {65534, "before"}}));
    EXPECT_EQ(next(), "-");
    EXPECT_FALSE(socket.has_data());
}

TEST_F(BufferedUdp, TwoSocketsExchangeInOrder) {
    zembrola::BufferedUdp other{registry, log};
    ASSERT_EQ(other.open(0), 0);
    other.set_peer(platform::NetAddress::from_ipv4(127, 0, 0, 1, port()));
    socket.set_peer(
        platform::NetAddress::from_ipv4(127, 0, 0, 1, static_cast<std::uint16_t>(other.port)));
    std::string got;
    for (int i = 0; i < 300; ++i) {
        const std::string text = std::to_string(i);
        ASSERT_EQ(other.send(text.data(), text.size()), 0);
        ASSERT_EQ(wait_for_sockets(registry, 1, 0), 1);
        EXPECT_EQ(next(), text);
    }
    EXPECT_EQ(socket.expected_serial, 300);
}

} // namespace
