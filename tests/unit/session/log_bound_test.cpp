// What one session or one address can make the server log: a burst, then a line now and
// then, with one line saying how many were left out; honest traffic loses none.
#include "base/format_text.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using wire::FieldWriter;

std::size_t count_of(const CaptureLog& log, std::string_view message) {
    const auto shown = log.messages();
    return static_cast<std::size_t>(std::count(shown.begin(), shown.end(), message));
}

// One bundle of 255 one-byte frames, every one a new message and every one malformed.
Bytes malformed_bundle(std::uint16_t& next_serial) {
    std::vector<wire::BundleEntry> entries;
    for (int i = 0; i < 255; ++i) entries.push_back({next_serial++, Bytes{0x07}});
    std::reverse(entries.begin(), entries.end()); // newest first
    return wire::encode_bundle(entries);
}

TEST(LogBound, ASessionsMalformedFramesLogABurstThenTheCountOfWhatWasLeftOut) {
    TestServer t;
    ProtocolClient ann(2);
    t.log_in(ann, "ann");
    ProtocolClient mallory(3);
    ASSERT_TRUE(t.admit(mallory));
    const std::string mallory_source = format_text(TXT_LOG_SOURCE_SESSION, t.user_of(mallory)->id);
    t.log.clear();

    std::uint16_t serial = 0;
    for (int bundle = 0; bundle < 8; ++bundle) {
        mallory.send_datagram(malformed_bundle(serial));
        t.pump();
    }
    EXPECT_EQ(count_of(t.log, TXT_MALFORMED_FRAME), std::size_t(budget::log_lines_burst));
    // The honest user's lines go on: the bucket was the flooder's own.
    t.create_game(ann, "ann's");
    EXPECT_TRUE(t.log.contains(format_text(TXT_GAME_CREATED_LOG, "ann", 0, "ann's")));

    // A refill lets one more line through, after the count of those left out.
    t.clock.advance(budget::log_line_refill_ms);
    t.log.clear();
    mallory.send_datagram(malformed_bundle(serial));
    t.pump();
    const unsigned long long left_out = 8 * 255 - budget::log_lines_burst;
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{
                  format_text(TXT_LOG_LINES_LEFT_OUT, left_out, mallory_source.c_str()),
                  TXT_MALFORMED_FRAME}));

    // The end of the session reports the rest.
    t.log.clear();
    const Bytes quit =
        wire::encode_frame(wire::USER_QUIT, "", FieldWriter().u16(0xFFFF).text("bye"));
    mallory.send_datagram(wire::encode_bundle({{serial, quit}}));
    t.pump();
    ASSERT_EQ(t.user_of(mallory), nullptr);
    EXPECT_TRUE(t.log.contains(format_text(TXT_LOG_LINES_LEFT_OUT, 254ULL, mallory_source.c_str())))
        << testing::PrintToString(t.log.messages());
}

TEST(LogBound, RepeatedRequestsOfOneSessionAreBoundedToo) {
    // Each of these logs a line per message and changes nothing, so a client can repeat it.
    const struct {
        const char* what;
        int type;
        std::string line;
    } cases[] = {
        {"quit outside a game", wire::QUIT_GAME, format_text(TXT_QUIT_GAME_LOG, "mallory")},
        {"kick in another's game", wire::KICK_USER, TXT_KICK_REFUSED_LOG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer t;
        ProtocolClient ann(2);
        t.log_in(ann, "ann");
        t.create_game(ann, "ann's");
        ProtocolClient mallory(3);
        t.log_in(mallory, "mallory");
        t.join_game(mallory, 0);
        const Bytes payload =
            c.type == wire::KICK_USER
                ? FieldWriter().u16(static_cast<std::uint16_t>(t.user_of(ann)->id)).bytes()
                : Bytes{};
        t.log.clear();
        for (int i = 0; i < 100; ++i) t.send(mallory, c.type, "", payload);
        EXPECT_GE(count_of(t.log, c.line), 1u);
        EXPECT_LE(count_of(t.log, c.line), std::size_t(budget::log_lines_burst));
    }
}

TEST(LogBound, HandshakesOfOneAddressAreBoundedAndACrowdBehindOneAddressLosesNoLine) {
    // Its clients stand for different addresses, and more than one address's share of logins.
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    TestServer t;
    RawPeer flooder(3);
    for (int i = 0; i < 1000; ++i) {
        flooder.send_to(t.port(), std::string_view("HELLO0.99", 10));
        if (i % 50 == 49) t.pump();
    }
    t.pump();
    const std::string wrong = format_text(TXT_HELLO_WRONG_VERSION, "127.0.0.3", flooder.port());
    EXPECT_EQ(count_of(t.log, wrong), std::size_t(budget::log_address_lines_burst));

    // A crowd behind another address logs in at once: every HELLO has both its lines.
    std::vector<std::unique_ptr<ProtocolClient>> crowd;
    for (int i = 0; i < budget::connecting_per_address; ++i) {
        crowd.push_back(std::make_unique<ProtocolClient>(4));
        ASSERT_TRUE(t.admit(*crowd.back())) << i;
    }
    for (const auto& client : crowd)
        EXPECT_TRUE(
            t.log.contains(format_text(TXT_HELLO_APPLIED, "127.0.0.4", client->address().port)));
    EXPECT_EQ(count_of(t.log, TXT_HELLO_PENDING), std::size_t(budget::connecting_per_address));

    // The flooder's next line that gets through first says how many were left out.
    t.clock.advance(budget::log_line_refill_ms);
    t.log.clear();
    flooder.send_to(t.port(), std::string_view("HELLO0.99", 10));
    t.pump();
    const std::string source = format_text(TXT_LOG_SOURCE_ADDRESS, "127.0.0.3");
    EXPECT_EQ(t.log.messages(),
              (std::vector<std::string>{format_text(TXT_LOG_LINES_LEFT_OUT,
                                                    1000ULL - budget::log_address_lines_burst,
                                                    source.c_str()),
                                        wrong}));
}

} // namespace
