/*
 * Splits a URL by cutting pieces off one shrinking view, and encodes text as Base64 or for a
 * query. Each function works only on its argument and builds a new value.
 */
#include "web/url.h"

#include <cstdint>

namespace zembrola {

namespace {

// Strict decimal: digits only, 1 to 65535; anything else gives 0.
int parse_port(std::string_view text) {
    // Five digits at most keep `port` far from overflow; 99999 still gets through the loop and is
    // turned down at the end. The text "0" also gives 0, the failure value.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
}

} // namespace

UrlParts parse_url(std::string_view url) {
    UrlParts parts;
    const std::size_t scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    // The path is cut off first, so an "@" or ":" inside it is not taken for user information or a
    // port.
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        parts.path.assign(rest.substr(slash));
        rest = rest.substr(0, slash);
    }
    // Done before the port, since user information may hold a colon: "u:p@h:81/a" gives path "/a",
    // user information "u:p", port 81 and host "h".
    const std::size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        parts.user_info.assign(rest.substr(0, at));
        rest = rest.substr(at + 1);
    }
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
        parts.port = parse_port(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    parts.host.assign(rest);
    return parts;
}

std::string base64_encode(std::string_view text) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(text[i])) << 16 |
                                std::uint32_t(std::uint8_t(text[i + 1])) << 8 |
                                std::uint32_t(std::uint8_t(text[i + 2]));
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    const std::size_t left = text.size() - i;
    if (left > 0) {
        // One or two bytes remain, filled up with zero bits: "M" is 0x4D, whose bits give indexes
        // 19 and 16, so "TQ==" comes out.
        std::uint32_t v = std::uint32_t(std::uint8_t(text[i])) << 16;
        if (left == 2) v |= std::uint32_t(std::uint8_t(text[i + 1])) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += left == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto b = std::uint8_t(c);
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += c;
        } else {
            out += '%';
            // The unsigned `b` keeps both table indexes within 0 to 15; "5" is 0x35 and becomes
            // "%35".
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

} // namespace zembrola
