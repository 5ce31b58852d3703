// Each client message's field reader, and the payload primitives under them, on any frame.
//
// Input: [count:u8] then `count` primitive reads (one byte each), then the frame. The reads
// run on one copy of the message, the reader of the frame's type on another.
#include "fuzz_support.h"
#include "session/catalogue.h"
#include "session/frame_rate.h"
#include "transport/message.h"

#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

bool holds_zero(const std::string& text) { return text.find('\0') != std::string::npos; }

// What each primitive takes off the front: all it asked for, or all there is.
void run_primitives(Message& message, std::span<const std::uint8_t> ops) {
    // One byte drives a whole read: op % 5 picks the primitive and op / 5 the size for the last
    // two. So 13 gives case 3 with size 2, a text of at most one character.
    for (const std::uint8_t op : ops) {
        const std::size_t before = message.length();
        const std::size_t text = message.text_length();
        FUZZ_CHECK(text <= before);
        std::size_t expected = 0;
        switch (op % 5) {
        case 0:
            (void)message.take_u8();
            expected = std::min<std::size_t>(1, before);
            break;
        case 1:
            (void)message.take_u16();
            expected = std::min<std::size_t>(2, before);
            break;
        case 2:
            (void)message.take_u32();
            expected = std::min<std::size_t>(4, before);
            break;
        case 3: {
            const std::size_t size = op / 5; // 0 to 51
            const std::string taken = message.take_text(size);
            // A zero size must take nothing at all, so expected stays 0 for the length check
            // below.
            if (size == 0) break;
            // One place of size is kept for an ending zero. Size 3 on "abcd" and its zero gives k
            // = 2.
            const std::size_t k = std::min(text, size - 1);
            FUZZ_CHECK(taken.size() == k && !holds_zero(taken));
            // The byte after the kept text goes too, whether it is the ending zero or, in a cut
            // text, a character: "abcd" at size 3 loses "abc" and returns "ab". With k == before
            // there is no such byte.
            expected = k < before ? k + 1 : k;
            break;
        }
        default: {
            std::vector<std::uint8_t> out(op / 5);
            expected = std::min(out.size(), before);
            FUZZ_CHECK(message.take_bytes(out.data(), out.size()) == expected);
        }
        }
        // Exact, so a primitive that takes too much or too little fails here, before the next
        // read.
        FUZZ_CHECK(message.length() == before - expected);
    }
}

void run_reader(Message& message) {
    const std::size_t before = message.length();
    switch (message.type) {
    case 0x01: {
        // Has to come first: the shape and the text are both judged from what is left after the
        // header.
        skip_quit_header(message);
        const TextShape shape = text_shape(message);
        // Worked out before read_quit_text, which takes the text off the message.
        const bool ends_in_zero =
            message.length() > 0 && message.text_length() + 1 == message.length();
        FUZZ_CHECK((shape == TextShape::terminated) == ends_in_zero);
        const std::string text = read_quit_text(message);
        FUZZ_CHECK(text.size() < quit_text_size && !holds_zero(text));
        break;
    }
    case 0x03: {
        const UserInfoFields fields = read_user_info(message);
        FUZZ_CHECK(fields.name.size() < Message::name_size && !holds_zero(fields.name));
        FUZZ_CHECK(fields.emulator.size() < emulator_text_size && !holds_zero(fields.emulator));
        FUZZ_CHECK(is_conn_type(fields.conn_type));
        break;
    }
    case 0x07:
    case 0x08: {
        const std::string text = read_chat_text(message);
        FUZZ_CHECK(text.size() <= before && !holds_zero(text));
        break;
    }
    case 0x0A: {
        const std::string name = read_create_game(message);
        FUZZ_CHECK(name.size() < game_name_size && !holds_zero(name));
        break;
    }
    case 0x0C:
        (void)read_join_game(message);
        break;
    case 0x0F:
        (void)read_kick_user(message);
        break;
    case 0x12: {
        // The length field itself may be cut short. A one-byte frame gives 1 here, so the
        // subtraction below ends at 0 instead of wrapping; 10 bytes claiming 20 give 8 of input.
        const std::size_t claimed_bytes = std::min<std::size_t>(2, before);
        const GameDataFields fields = read_game_data_fields(message);
        FUZZ_CHECK(fields.claimed_length >= 0 && fields.claimed_length <= 0xFFFF);
        FUZZ_CHECK(fields.input.size() ==
                   std::min<std::size_t>(fields.claimed_length, before - claimed_bytes));
        break;
    }
    case 0x13:
        FUZZ_CHECK(read_game_cache(message) >= 0 && read_game_cache(message) <= 0xFF);
        break;
    default:
        break;
    }
    // A reader may leave bytes behind, but the message never grows.
    FUZZ_CHECK(message.length() <= before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzLog log;
    FuzzInput input(data, size);
    // The count is a wish: input 5, 1, 2 yields two reads and an empty frame.
    const auto ops = input.bytes(input.u8());
    const auto frame = input.rest();

    Message message;
    message.parse(frame.data(), frame.size(), log);
    // Copied before run_reader uses the message up, so the primitives start from the full parsed
    // payload.
    Message copy = message;
    run_reader(message);
    run_primitives(copy, ops);
    return 0;
}
