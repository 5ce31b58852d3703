#include "support/local_http_server.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace zembrola::test_support {

namespace {

bool wait_readable_ms(platform::socket_handle handle, int timeout_ms) {
    const std::array<platform::socket_handle, 1> handles{handle};
    std::array<std::uint8_t, 1> ready{};
    return platform::wait_readable(handles, ready, timeout_ms) > 0 && ready[0] != 0;
}

} // namespace

LOCAL_HTTP_SERVER::LOCAL_HTTP_SERVER(HANDLER handler) : handler_(std::move(handler)) {
    listener_.reset(platform::tcp_create());
    if (!listener_ ||
        !platform::tcp_bind_listen(listener_.get(),
                                   platform::net_address::from_ipv4(127, 0, 0, 1, 0), 8) ||
        !platform::socket_set_nonblocking(listener_.get()))
        throw std::runtime_error("cannot listen on loopback");
    port_ = std::uint16_t(platform::socket_local_port(listener_.get()));
    thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

LOCAL_HTTP_SERVER::~LOCAL_HTTP_SERVER() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::string LOCAL_HTTP_SERVER::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LOCAL_HTTP_SERVER::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void LOCAL_HTTP_SERVER::serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        if (!wait_readable_ms(listener_.get(), 20)) continue;
        platform::unique_socket connection(platform::tcp_accept(listener_.get(), nullptr));
        if (!connection || !platform::socket_set_nonblocking(connection.get())) continue;
        answer(std::move(connection), stop);
    }
}

void LOCAL_HTTP_SERVER::answer(platform::unique_socket connection, const std::stop_token& stop) {
    std::string request;
    const auto started = std::chrono::steady_clock::now();
    const auto too_long = [&] {
        return stop.stop_requested() ||
               std::chrono::steady_clock::now() - started > std::chrono::seconds(5);
    };
    while (request.find("\r\n\r\n") == std::string::npos && !too_long()) {
        if (!wait_readable_ms(connection.get(), 20)) continue;
        char buffer[4096];
        const platform::io_result r =
            platform::tcp_receive(connection.get(), buffer, sizeof buffer);
        if (r.status == platform::io_status::ok)
            request.append(buffer, r.bytes);
        else if (r.status != platform::io_status::would_block)
            break;
    }
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const REPLY reply = handler_(request);
    std::size_t sent = 0;
    while (sent < reply.bytes.size() && !too_long()) {
        const platform::io_result r = platform::tcp_send(
            connection.get(), reply.bytes.data() + sent, reply.bytes.size() - sent);
        if (r.status == platform::io_status::ok)
            sent += r.bytes;
        else if (r.status == platform::io_status::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            break;
    }
    if (!reply.close_after) {
        const std::lock_guard lock(mutex_);
        held_.push_back(std::move(connection));
    }
}

} // namespace zembrola::test_support
