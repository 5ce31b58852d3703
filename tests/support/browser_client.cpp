#include "support/browser_client.h"

#include <thread>

namespace zembrola::test_support {

BROWSER_CLIENT::BROWSER_CLIENT(std::uint16_t port, std::uint8_t from_octet) {
    socket_.reset(platform::tcp_create());
    if (!socket_) return;
    if (from_octet != 1 && !platform::bind_to(socket_.get(), platform::net_address::from_ipv4(
                                                                 127, 0, 0, from_octet, 0)))
        return;
    const auto to = platform::net_address::from_ipv4(127, 0, 0, 1, port);
    platform::connect_status status = platform::tcp_connect(socket_.get(), to);
    // A loopback connect finishes in the kernel; wait for it briefly when it is pending.
    for (int i = 0; i < 1000 && status == platform::connect_status::in_progress; ++i) {
        const platform::connect_check check = platform::tcp_connect_check(socket_.get());
        if (check == platform::connect_check::connected)
            status = platform::connect_status::connected;
        else if (check != platform::connect_check::pending)
            status = platform::connect_status::failed;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Blocking, a poll would hang the test: such a browser counts as not connected.
    connected_ = status == platform::connect_status::connected &&
                 platform::socket_set_nonblocking(socket_.get());
}

void BROWSER_CLIENT::send(std::string_view bytes) {
    for (int i = 0; i < 1000 && !bytes.empty(); ++i) {
        const platform::io_result r = platform::tcp_send(socket_.get(), bytes.data(), bytes.size());
        if (r.status == platform::io_status::ok)
            bytes.remove_prefix(r.bytes);
        else if (r.status == platform::io_status::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            return;
    }
}

void BROWSER_CLIENT::shut_down_sending() { platform::tcp_shutdown_send(socket_.get()); }

bool BROWSER_CLIENT::poll() {
    char buffer[16384];
    for (int i = 0; i < 1000 && !closed_; ++i) {
        const platform::io_result r = platform::tcp_receive(socket_.get(), buffer, sizeof buffer);
        if (r.status == platform::io_status::ok)
            received_.append(buffer, r.bytes);
        else if (r.status == platform::io_status::would_block)
            break;
        else
            closed_ = true;
    }
    return closed_;
}

bool BROWSER_CLIENT::read_until_closed(const std::function<void()>& between,
                                       std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!poll() && std::chrono::steady_clock::now() < end) {
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return closed_;
}

std::string fetch_raw(std::uint16_t port, std::string_view request,
                      std::chrono::milliseconds limit) {
    BROWSER_CLIENT browser(port);
    if (!browser.connected()) return {};
    browser.send(request);
    (void)browser.read_until_closed({}, limit);
    return browser.received();
}

} // namespace zembrola::test_support
