/*
 * Connects in the constructor, then moves bytes over a non-blocking socket in loops that sleep a
 * millisecond when nothing can proceed. The constructor reports failure only through connected_,
 * so callers check that before sending. Received bytes pile up in received_ across polls, and
 * closed_, once set, stays set and stops further reads.
 */
#include "support/browser_client.h"

#include <thread>

namespace zembrola::test_support {

BrowserClient::BrowserClient(std::uint16_t port, std::uint8_t from_octet) {
    socket_.reset(platform::tcp_create());
    if (!socket_) return;
    if (from_octet != 1 && !platform::bind_to(socket_.get(), platform::NetAddress::from_ipv4(
                                                                 127, 0, 0, from_octet, 0)))
        return;
    const auto to = platform::NetAddress::from_ipv4(127, 0, 0, 1, port);
    platform::ConnectStatus status = platform::tcp_connect(socket_.get(), to);
    // A loopback connect finishes in the kernel; wait for it briefly when it is pending.
    for (int i = 0; i < 1000 && status == platform::ConnectStatus::in_progress; ++i) {
        const platform::ConnectCheck check = platform::tcp_connect_check(socket_.get());
        if (check == platform::ConnectCheck::connected)
            status = platform::ConnectStatus::connected;
        else if (check != platform::ConnectCheck::pending)
            status = platform::ConnectStatus::failed;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Blocking, a poll would hang the test: such a browser counts as not connected.
    connected_ = status == platform::ConnectStatus::connected &&
                 platform::socket_set_nonblocking(socket_.get());
}

void BrowserClient::send(std::string_view bytes) {
    // Rounds that send something count towards the 1000 as well as those that wait.
    for (int i = 0; i < 1000 && !bytes.empty(); ++i) {
        const platform::IoResult r = platform::tcp_send(socket_.get(), bytes.data(), bytes.size());
        if (r.status == platform::IoStatus::ok)
            bytes.remove_prefix(r.bytes);
        else if (r.status == platform::IoStatus::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            return;
    }
}

void BrowserClient::shut_down_sending() { platform::tcp_shutdown_send(socket_.get()); }

bool BrowserClient::poll() {
    char buffer[16384];
    // The cap bounds one call to 1000 reads of 16384 bytes, so a server that never stops sending
    // cannot keep the caller here.
    for (int i = 0; i < 1000 && !closed_; ++i) {
        const platform::IoResult r = platform::tcp_receive(socket_.get(), buffer, sizeof buffer);
        if (r.status == platform::IoStatus::ok)
            received_.append(buffer, r.bytes);
        else if (r.status == platform::IoStatus::would_block)
            break;
        else
            closed_ = true;
    }
    // An error also sets closed_, so a reset connection reads as closed.
    return closed_;
}

bool BrowserClient::read_until_closed(const std::function<void()>& between,
                                      std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polling comes before the clock check, so even a zero limit collects what has already
    // arrived.
    while (!poll() && std::chrono::steady_clock::now() < end) {
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return closed_;
}

std::string fetch_raw(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds limit) {
    BrowserClient browser(port);
    // An empty result means either no connection or no answer.
    if (!browser.connected()) return {};
    browser.send(request);
    (void)browser.read_until_closed({}, limit);
    return browser.received();
}

} // namespace zembrola::test_support
