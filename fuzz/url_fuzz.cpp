// URL parsing and the two encoders of the web side: the parts are pieces of the URL in
// their places, and both encodings decode back to the bytes given.
#include "fuzz_support.h"
#include "web/url.h"

#include <string>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Gives the six-bit value of a character, or -1 outside the alphabet. Padding also yields -1, so
// the decoder has to deal with "=" before it calls this.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict inverse of the encoder, group by group. The loop ignores a tail shorter than four
// characters, so the caller checks the encoded length first.
std::string base64_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        int values[4];
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            values[k] = text[i + k] == '=' ? 0 : base64_value(text[i + k]);
            FUZZ_CHECK(values[k] >= 0);
            // Counts the characters that carry data. A group with count of them holds count - 1
            // bytes: "TQ==" has two (19 and 16), and the top byte of the 24 bits is 77, "M".
            if (text[i + k] != '=') ++count;
        }
        const unsigned triple =
            static_cast<unsigned>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
        for (int k = 0; k < count - 1; ++k) out += static_cast<char>(triple >> (16 - 8 * k) & 0xFF);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1; // lower case never comes out
}

// Accepts only what the encoder may emit: bare ASCII letters, "+" for a space and "%" with two
// upper-case hex digits. A digit or punctuation mark left unescaped fails the check, even though a
// lenient decoder would take it.
std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist before they are read; "%4" at the end of the text fails here.
            FUZZ_CHECK(i + 2 < text.size());
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text({data, size});

    const UrlParts parts = parse_url(text);
    FUZZ_CHECK(parts.port >= 0 && parts.port <= 65535);
    FUZZ_CHECK(!parts.path.empty() && parts.path[0] == '/');
    FUZZ_CHECK(parts.host.find_first_of("/:") == std::string::npos);
    // With no "@" allowed in the user information, the split must fall at the first one: "a@b@c"
    // gives "a" and "b@c".
    FUZZ_CHECK(parts.user_info.find_first_of("/@") == std::string::npos);
    // Scheme, user information, host, port text and path, in that order and nothing else.
    const std::size_t scheme_end = text.find("://");
    const std::string_view rest =
        scheme_end == std::string_view::npos ? text : text.substr(scheme_end + 3);
    const bool has_path = rest.find('/') != std::string_view::npos;
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // Without a slash in the input there is nothing to compare, and only the leading "/" checked
    // above is required of the path.
    if (has_path) FUZZ_CHECK(rest.substr(authority.size()) == parts.path);
    const bool has_user = authority.find('@') != std::string_view::npos;
    std::string rebuilt = has_user ? parts.user_info + "@" + parts.host : parts.host;
    FUZZ_CHECK(authority.substr(0, rebuilt.size()) == rebuilt);
    if (authority.size() > rebuilt.size()) {
        FUZZ_CHECK(authority[rebuilt.size()] == ':');
    } else {
        // Nothing follows the host, so the port must be the default.
        FUZZ_CHECK(parts.port == 80);
    }

    const std::string base64 = base64_encode(text);
    // Each started group of three bytes becomes four characters: 4 bytes give 6 / 3 * 4 = 8.
    FUZZ_CHECK(base64.size() == (size + 2) / 3 * 4);
    FUZZ_CHECK(base64_decode(base64) == text);
    FUZZ_CHECK(url_decode(url_encode(text)) == text);
    return 0;
}
