/*
 * Checks the ASCII case folding and the two comparisons built on ignoring case, the first over all
 * 256 byte values and the others over a table of pairs.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace zembrola;

namespace {

using namespace std::string_view_literals;

// Upper and lower case lie 32 apart, so 'A' (65) must give 'a' (97), while '[' (91) stays as it
// is.
TEST(Ascii, LowerFoldsTheTwentySixLettersOnly) {
    for (int c = 0; c < 256; ++c) {
        const char in = static_cast<char>(c);
        const char expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : in;
        EXPECT_EQ(ascii_lower(in), expected) << "byte " << c;
    }
}

struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool a_starts_with_b;
};

// Bytes one case-distance apart that are no ASCII letters must stay different.
constexpr Case cases[] = {
    {"accept", "ACCEPT", true, true},
    {"Location: x", "location:", false, true},
    {"Locatio", "location:", false, false},
    {"", "", true, true},
    {"abc", "", false, true},
    {"ab", "abc", false, false},
    {"[", "{", false, false}, // one apart from a letter pair by 32
    {"@", "`", false, false},
    {"\xC0\xC1", "\xE0\xE1", false, false}, // Latin-1 letters stay apart
    {"\xB5\xDA", "\xB5\xFA", false, false},
    {"a\0b"sv, "A\0B"sv, true, true},
    {"a\0b"sv, "a"sv, false, true},
};

TEST(Ascii, EqualsAndStartsWithIgnoringCase) {
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " | " << c.b;
        // Equality must hold in either order; the prefix check below runs one way only, as "abc"
        // starts with "" but not the reverse.
        EXPECT_EQ(equals_ignoring_case(c.b, c.a), c.equal) << c.b << " | " << c.a;
        EXPECT_EQ(starts_with_ignoring_case(c.a, c.b), c.a_starts_with_b) << c.a << " | " << c.b;
    }
}

} // namespace
