// GBK through the C library's converter.
#include "core/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Converts with one replacement for every piece the converter refuses; skip() says how many
// input bytes such a piece takes.
template <typename Skip>
std::string convert(const char* to, const char* from, std::string_view input,
                    std::string_view replacement, Skip skip)
{
    std::string out;
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    // iconv asks for a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* put = buffer;
        std::size_t putLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &put, &putLeft);
        out.append(buffer, put);
        if (r != static_cast<std::size_t>(-1))
            continue;
        // The output buffer is full, not the input bad: the converted part is already in out, and
        // the next pass goes on from in with an empty buffer.
        if (errno == E2BIG)
            continue;
        out += replacement;
        // EINVAL means the input ends inside a character, so the whole rest becomes one
        // replacement. Otherwise in points at the refused piece.
        const std::size_t skipped = errno == EINVAL ? inLeft : skip(in, inLeft);
        in += skipped;
        inLeft -= skipped;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace

namespace Gbk {

std::string fromUtf8(std::string_view utf8)
{
    return convert("GBK", "UTF-8", utf8, "?", [](const char* at, std::size_t left) {
        // Takes the lead byte and its continuation bytes together, so the four bytes F0 9F 98 80
        // give one '?', not four.
        std::size_t n = 1;
        while (n < left && (static_cast<unsigned char>(at[n]) & 0xC0) == 0x80)
            ++n;
        return n;
    });
}

std::string toUtf8(std::string_view gbk)
{
    // Skipping a single byte lets conversion resume at the very next one, which may start a good
    // character.
    return convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD",
                   [](const char*, std::size_t) { return std::size_t{1}; });
}

}  // namespace Gbk
