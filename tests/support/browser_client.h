// A browser's end of a TCP connection to 127.0.0.1, for driving the status page from a
// test: it sends raw request bytes and collects whatever comes back until the server
// closes. Non-blocking after the connect, so an in-process server can be pumped between
// calls; every wait is bounded.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zembrola::test_support {

class BrowserClient {
public:
    // Connects at once, from 127.0.0.`from_octet`; `connected()` says whether that worked.
    explicit BrowserClient(std::uint16_t port, std::uint8_t from_octet = 1);
    BrowserClient(const BrowserClient&) = delete;
    BrowserClient& operator=(const BrowserClient&) = delete;

    bool connected() const { return connected_; }
    // The port this end was given, as the server's log names the browser by it.
    std::uint16_t local_port() const {
        return static_cast<std::uint16_t>(platform::socket_local_port(socket_.get()));
    }
    void send(std::string_view bytes);
    // Ends the sending side only (a half close); the answer can still be read.
    void shut_down_sending();
    // Takes what has arrived; true once the server has closed its end.
    bool poll();
    // Calls `between` (for example a server's pump) and polls until the server closes or
    // the time is up; true when it closed.
    bool read_until_closed(const std::function<void()>& between,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
    const std::string& received() const { return received_; }
    bool closed() const { return closed_; }

private:
    platform::UniqueSocket socket_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// The whole answer to `request` from a server in another process, or what came before
// the time ran out.
std::string fetch_raw(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace zembrola::test_support
