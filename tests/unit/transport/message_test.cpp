/*
 * Exercises a message through its typed writers and readers, then as a whole frame. Writers append
 * to the payload and readers remove from its front, so reads must come in the order of the writes.
 * A frame is one type byte, a name ended by a zero, then the payload; parsing and serialising are
 * checked against hand-built bytes and against each other.
 */
#include "support/capture_log.h"
#include "support/manual_clock.h"
#include "transport/message.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes payload_of(const Message& m) { return Bytes(m.payload(), m.payload() + m.length()); }

TEST(Message, IntegersAreLittleEndianAndShortPayloadsReadAsZero) {
    Message m;
    m.put_u16(0x1234);
    m.put_u32(0xA1B2C3D4);
    m.put_u8(0x7F);
    EXPECT_EQ(payload_of(m), (Bytes{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x7F}));
    EXPECT_EQ(m.take_u16(), 0x1234);
    EXPECT_EQ(m.take_u32(), 0xA1B2C3D4u);
    EXPECT_EQ(m.take_u8(), 0x7F);
    EXPECT_EQ(m.take_u32(), 0u); // empty payload

    Message two;
    two.put_u8(0x01);
    two.put_u8(0x02);
    // Only two bytes are left for a four-byte read: the missing high bytes count as zero, giving
    // 0x0201, and the payload ends empty.
    EXPECT_EQ(two.take_u32(), 0x0201u);
    EXPECT_EQ(two.length(), 0u);
    EXPECT_EQ(two.take_text(32), "");
}

TEST(Message, OverLongTextLosesOneByteAndTheRestIsTheNextField) {
    Message m;
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    m.put_text(forty);
    m.put_u8(0x07);
    // A size of 32 leaves room for 31 characters. The byte at index 31, '5', is lost; the second
    // read starts at '6' and stops at the zero.
    EXPECT_EQ(m.take_text(32), forty.substr(0, 31));
    EXPECT_EQ(m.take_text(32), forty.substr(32)); // the 32nd byte was dropped
    EXPECT_EQ(m.take_u8(), 0x07);
}

TEST(Message, TextWithoutZeroEndsAtThePayloadEnd) {
    Message m;
    m.put_bytes("abc", 3);
    EXPECT_EQ(m.text_length(), 3u);
    EXPECT_EQ(m.take_text(32), "abc");
    EXPECT_EQ(m.length(), 0u);

    Message exact; // 31 bytes with no zero filling the payload at size 32
    exact.put_bytes(std::string(31, 'q').data(), 31);
    EXPECT_EQ(exact.take_text(32), std::string(31, 'q'));
    EXPECT_EQ(exact.length(), 0u);
}

TEST(Message, SetNameKeepsAtMost31Bytes) {
    Message m;
    m.set_name(std::string(40, 'n'));
    EXPECT_EQ(m.name(), std::string(31, 'n'));
    // The explicit length keeps the zero and "cd" inside the view, so it is set_name that has to
    // end the name at the zero.
    m.set_name(std::string_view("ab\0cd", 5));
    EXPECT_EQ(m.name(), "ab");
}

struct FrameCase {
    const char* what;
    Bytes frame;
    bool malformed;
    std::int32_t type;
    std::string name;
    Bytes payload;
};

Bytes with_name(std::uint8_t type, std::size_t name_bytes, bool terminated, Bytes tail = {}) {
    // Braces make a vector of one element, the type byte. As an example, with_name(0x03, 3, true,
    // {1, 2}) yields 03 78 78 78 00 01 02.
    Bytes frame{type};
    frame.insert(frame.end(), name_bytes, 'x');
    if (terminated) frame.push_back(0);
    frame.insert(frame.end(), tail.begin(), tail.end());
    return frame;
}

TEST(Message, ParseFrames) {
    const FrameCase cases[] = {
        {"plain", with_name(0x03, 3, true, {1, 2}), false, 3, "xxx", {1, 2}},
        {"empty name", with_name(0x09, 0, true), false, 9, "", {}},
        {"31-byte name", with_name(0x01, 31, true, {5}), false, 1, std::string(31, 'x'), {5}},
        {"32-byte name", with_name(0x01, 32, true, {5}), true, 0, "", {}},
        {"no terminator", with_name(0x01, 5, false), true, 0, "", {}},
        {"type byte only", Bytes{0x01}, true, 0, "", {}},
        {"nothing", Bytes{}, true, 0, "", {}},
        {"negative type", with_name(0x81, 1, true), false, -127, "x", {}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        CaptureLog log{clock};
        Message m;
        // Old content is put in first, so a malformed frame must be seen to reset the type to 0
        // and empty the payload, not merely leave the message alone.
        m.type = 55;
        m.put_u8(9);
        m.parse(c.frame.data(), c.frame.size(), log);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.name(), c.name);
        EXPECT_EQ(payload_of(m), c.payload);
        EXPECT_EQ(log.messages(), c.malformed ? std::vector<std::string>{TXT_MALFORMED_FRAME}
                                              : std::vector<std::string>{});
    }
}

TEST(Message, SerialiseRoundTripsAndCutsToTheArea) {
    Message m;
    m.type = 0x17;
    m.set_name("ann");
    m.put_text("hi");
    Bytes area(64);
    const std::size_t n = m.serialise(area.data(), area.size());
    EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<long>(n)),
              (Bytes{0x17, 'a', 'n', 'n', 0, 'h', 'i', 0}));

    Message big;
    big.type = -3; // only the low 8 bits travel
    big.set_name("ann");
    const Bytes body(40000, 0xAB);
    big.put_bytes(body.data(), body.size());
    Bytes large(32784);
    ASSERT_EQ(big.serialise(large.data(), 32767), 32767u);
    EXPECT_EQ(large[0], 0xFD);

    ManualClock clock;
    CaptureLog log{clock};
    Message back;
    back.parse(large.data(), 32767, log);
    EXPECT_EQ(back.type, -3);
    EXPECT_EQ(back.name(), "ann");
    // The type byte, "ann" and its zero take 5 bytes of the cut frame, so 32762 of the 40000
    // payload bytes arrive.
    EXPECT_EQ(back.length(), 32767u - 5u);
}

} // namespace
