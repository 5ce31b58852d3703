// The OS's own numbers as the rest of the server sees them on Windows: a socket is an
// unsigned handle (SOCKET) and "no socket" is its all-ones value (INVALID_SOCKET). The
// values are spelled out here so that no Windows header leaks past the platform layer.
#pragma once

#include <cstdint>

namespace zembrola {

namespace platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle no_socket = ~SocketHandle{0};

// The IPv4 address family as it is stored in our 16-byte address.
inline constexpr std::uint16_t ipv4_family = 2;

} // namespace platform

} // namespace zembrola
