/*
 * Turns raw text into the machine's two addresses: one cut out of a GBK look-up page, one chosen
 * from address lists the caller has gathered. The page scrape works on bytes and converts to UTF-8
 * only at the end, without checking that the result is an address. The LAN choice does check,
 * passing each candidate through isIPv4. Nothing is kept between calls.
 */
#include "address_discovery.h"

#include "gbk.h"

namespace {

constexpr std::size_t kWindowBytes = 20;
constexpr std::size_t kAddressBytes = 15;

bool isBlankOrControl(char c)
{
    // Without the cast, GBK bytes above 0x7F would be negative where char is signed and would
    // count as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

bool isLoopback(std::string_view text)
{
    return text.starts_with("127.");
}

}  // namespace

bool isIPv4(std::string_view text)
{
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        int value = 0;
        // Reading up to four digits lets "1234" fail the length test below, while value stays at
        // most 9999 and cannot overflow. Leading zeros pass, so "010" counts as 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == text.size();
}

std::optional<std::string> scrapePublicAddress(std::string_view body)
{
    // "您的IP地址是" and the full-width colon, as the page sends them.
    static const std::string marker = Gbk::fromUtf8("您的IP地址是");
    const std::string_view fullWidthColon = "\xA3\xBA";
    const std::size_t at = body.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view window = body.substr(at + marker.size()).substr(0, kWindowBytes);

    const std::size_t colon = window.find(fullWidthColon);
    // Without a colon the address is taken to start at the window's second byte.
    const std::size_t from =
        colon != std::string_view::npos ? colon + fullWidthColon.size() : std::size_t{1};
    // A window that ends at or before the start gives an empty text, not an exception.
    std::string_view picked =
        from < window.size() ? window.substr(from, kAddressBytes) : std::string_view();

    while (!picked.empty() && isBlankOrControl(picked.front()))
        picked.remove_prefix(1);
    while (!picked.empty() && isBlankOrControl(picked.back()))
        picked.remove_suffix(1);

    // Strips the markup and brackets around the address; upper-case T and D stay.
    std::string kept;
    for (const char c : picked) {
        if (std::string_view("</td>[] ").find(c) == std::string_view::npos)
            kept += c;
    }
    return Gbk::toUtf8(kept);
}

std::optional<std::string> pickLanAddress(const LocalAddresses& addresses)
{
    for (const auto* list : {&addresses.resolved, &addresses.upInterfaces}) {
        for (const std::string& candidate : *list) {
            if (isIPv4(candidate) && !isLoopback(candidate))
                return candidate;
        }
    }
    for (const auto* list : {&addresses.resolved, &addresses.upInterfaces}) {
        for (const std::string& candidate : *list) {
            if (isIPv4(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}
