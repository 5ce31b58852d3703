// The OS's own numbers as the rest of the server sees them on POSIX systems: a socket is a
// file descriptor, and no descriptor is ever negative.
#pragma once

#include <cstdint>

namespace zembrola {

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle no_socket = -1;

// The IPv4 address family as it is stored in our 16-byte address.
inline constexpr std::uint16_t ipv4_family = 2;

} // namespace platform

} // namespace zembrola
