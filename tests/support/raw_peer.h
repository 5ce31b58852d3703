// A bare UDP endpoint on a loopback address for sending hand-built datagrams: gaps,
// repeats, short or foreign ones.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zembrola::test_support {

using Bytes = std::vector<std::uint8_t>;

class RawPeer {
public:
    // Binds to 127.0.0.`last_octet` on a port the system chooses.
    explicit RawPeer(std::uint8_t last_octet = 1);
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    void send_to(std::uint16_t port, const Bytes& datagram) const;
    void send_to(std::uint16_t port, std::string_view datagram) const;
    // The next datagram, waiting up to `timeout_ms`.
    std::optional<Bytes> receive(int timeout_ms = 1000, platform::NetAddress* from = nullptr);

    platform::NetAddress address() const { return address_; }
    std::uint16_t port() const { return address_.port; }

private:
    platform::UniqueSocket socket_;
    platform::NetAddress address_;
};

// Whether a socket bound to 127.0.0.x (x > 1) sends from that address. Where it does not
// (under Wine), peers asked for on such addresses all share 127.0.0.1.
bool loopback_aliases_work();

// A port number that is free for both UDP and TCP on loopback right now. Throws when
// none turns up.
std::uint16_t find_free_port();

} // namespace zembrola::test_support
