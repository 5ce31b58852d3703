// The address value is the same on every system; only its conversions to the system's own
// form differ, and those live in the per-OS files.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace zembrola {

namespace platform {

NetAddress NetAddress::from_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                 std::uint16_t port_number) {
    NetAddress n;
    n.port = port_number;
    n.ip[0] = a;
    n.ip[1] = b;
    n.ip[2] = c;
    n.ip[3] = d;
    return n;
}

std::uint32_t NetAddress::ip_key() const {
    std::uint32_t key;
    std::memcpy(&key, ip, 4);
    return key;
}

std::string NetAddress::ip_text() const {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

} // namespace platform

} // namespace zembrola
