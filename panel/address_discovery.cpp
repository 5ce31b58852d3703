/*
 * Finds the addresses the panel can offer: a public one cut out of a fetched page's bytes, and a
 * local one chosen from lists the caller has gathered. The two searches share no state, and
 * neither does any network access here.
 */
#include "address_discovery.h"

#include "text_lines.h"

#include <QHostAddress>

namespace {

constexpr qsizetype kWindowBytes = 20;
constexpr qsizetype kAddressBytes = 15;

// The cast matters where char is signed: GBK bytes from 0x80 up would be negative and count as
// control characters.
bool isBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool isIPv4(const QString& text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

bool isLoopback(const QString& text)
{
    return QHostAddress(text).isLoopback();
}

}  // namespace

// Searches the undecoded bytes, so the marker is converted to GBK first. A result means only that
// the marker was found; the text can be empty and is not checked to be an address.
std::optional<QString> scrapePublicAddress(const QByteArray& body)
{
    const QByteArray marker = TextLines::toGbk(QStringLiteral("您的IP地址是"));
    const qsizetype at = body.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QByteArray window = body.mid(at + marker.size(), kWindowBytes);

    const QByteArray fullWidthColon("\xA3\xBA");
    const qsizetype colon = window.indexOf(fullWidthColon);
    // Without a colon the address is taken to start at the window's second byte.
    const qsizetype from = colon >= 0 ? colon + fullWidthColon.size() : 1;
    QByteArray picked = window.mid(from, kAddressBytes);

    qsizetype begin = 0;
    qsizetype end = picked.size();
    while (begin < end && isBlankOrControl(picked.at(begin)))
        ++begin;
    while (end > begin && isBlankOrControl(picked.at(end - 1)))
        --end;
    picked = picked.mid(begin, end - begin);

    // Strips the markup and brackets around the address; upper-case T and D stay.
    for (const char unwanted : {'<', '/', 't', 'd', '>', '[', ']', ' '})
        picked.replace(QByteArray(1, unwanted), QByteArray());
    return TextLines::fromGbk(picked);
}

std::optional<QString> pickLanAddress(const LocalAddresses& addresses)
{
    for (const QStringList* list : {&addresses.resolved, &addresses.upInterfaces}) {
        for (const QString& candidate : *list) {
            if (isIPv4(candidate) && !isLoopback(candidate))
                return candidate;
        }
    }
    // Reached only when every IPv4 candidate is loopback, or there is none.
    for (const QStringList* list : {&addresses.resolved, &addresses.upInterfaces}) {
        for (const QString& candidate : *list) {
            if (isIPv4(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}
