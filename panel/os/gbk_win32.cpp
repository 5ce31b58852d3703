// GBK through the system's code page 936, one character at a time, so that what the code
// page cannot say is replaced just as the C library's converter does elsewhere: a broken or
// unknown character becomes one U+FFFD (reading) or one '?' (writing).
#include "core/gbk.h"

#include <windows.h>

namespace {

constexpr UINT kGbk = 936;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at the start of text and the bytes it takes; nothing for a broken one.
bool nextCodePoint(std::string_view text, std::size_t at, char32_t* c, std::size_t* length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t n = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        *c = lead;
        *length = 1;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        n = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (at + n > text.size())
        return false;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    *c = value;
    *length = n;
    return true;
}

}  // namespace

namespace Gbk {

std::string fromUtf8(std::string_view utf8)
{
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        std::size_t length = 0;
        if (!nextCodePoint(utf8, at, &c, &length)) {
            out += '?';
            // The lead byte and whatever continues it.
            ++at;
            while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80)
                ++at;
            continue;
        }
        at += length;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const wchar_t wide = static_cast<wchar_t>(c);
        char bytes[4];
        BOOL defaulted = FALSE;
        const int n = c > 0xFFFF ? 0
                                 : WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes,
                                                       sizeof bytes, nullptr, &defaulted);
        if (n <= 0 || defaulted)
            out += '?';
        else
            out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
}

std::string toUtf8(std::string_view gbk)
{
    std::string out;
    for (std::size_t at = 0; at < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[at]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++at;
            continue;
        }
        wchar_t wide = 0;
        const bool pair = lead >= 0x81 && lead <= 0xFE && at + 1 < gbk.size();
        if (pair
            && MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + at, 2, &wide, 1) == 1) {
            appendUtf8(out, wide);
            at += 2;
        } else {
            appendUtf8(out, U'\xFFFD');
            ++at;
        }
    }
    return out;
}

}  // namespace Gbk
