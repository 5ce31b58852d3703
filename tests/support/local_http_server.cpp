/*
 * Serves HTTP requests from one background thread, one connection at a time: `serve` polls the
 * listening socket, and `answer` reads a request, records it, runs the handler and sends its
 * bytes. The test reads the recorded requests from its own thread, so the mutex guards that list.
 * Reading stops once the empty line after the headers is there; body bytes are in the request just
 * as far as they came along in the same reads.
 */
#include "support/local_http_server.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace zembrola::test_support {

namespace {

bool wait_readable_ms(platform::SocketHandle handle, int timeout_ms) {
    const std::array<platform::SocketHandle, 1> handles{handle};
    std::array<std::uint8_t, 1> ready{};
    return platform::wait_readable(handles, ready, timeout_ms) > 0 && ready[0] != 0;
}

} // namespace

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_.reset(platform::tcp_create());
    if (!listener_ ||
        !platform::tcp_bind_listen(listener_.get(),
                                   platform::NetAddress::from_ipv4(127, 0, 0, 1, 0), 8) ||
        !platform::socket_set_nonblocking(listener_.get()))
        throw std::runtime_error("cannot listen on loopback");
    // The bind asks for port 0, which lets the system choose a free port, so the number is known
    // only after the bind.
    port_ = std::uint16_t(platform::socket_local_port(listener_.get()));
    // Started last, since `serve` uses the listener at once and from another thread.
    thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

LocalHttpServer::~LocalHttpServer() {
    // The thread sees the stop after at most one short wait, but a handler that is still running
    // is waited for.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LocalHttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        if (!wait_readable_ms(listener_.get(), 20)) continue;
        platform::UniqueSocket connection(platform::tcp_accept(listener_.get(), nullptr));
        if (!connection || !platform::socket_set_nonblocking(connection.get())) continue;
        answer(std::move(connection), stop);
    }
}

void LocalHttpServer::answer(platform::UniqueSocket connection, const std::stop_token& stop) {
    std::string request;
    const auto started = std::chrono::steady_clock::now();
    // The five seconds cover reading, the handler and sending together, so a handler that uses
    // them up leaves its reply unsent.
    const auto too_long = [&] {
        return stop.stop_requested() ||
               std::chrono::steady_clock::now() - started > std::chrono::seconds(5);
    };
    while (request.find("\r\n\r\n") == std::string::npos && !too_long()) {
        if (!wait_readable_ms(connection.get(), 20)) continue;
        char buffer[4096];
        const platform::IoResult r = platform::tcp_receive(connection.get(), buffer, sizeof buffer);
        if (r.status == platform::IoStatus::ok)
            request.append(buffer, r.bytes);
        else if (r.status != platform::IoStatus::would_block)
            break;
    }
    {
        // Recorded before the handler runs, so a client that has its reply finds its request in
        // the list. A request cut short is recorded and handed on too. The lock ends before the
        // handler, which may therefore call `requests`.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Reply reply = handler_(request);
    std::size_t sent = 0;
    while (sent < reply.bytes.size() && !too_long()) {
        const platform::IoResult r = platform::tcp_send(connection.get(), reply.bytes.data() + sent,
                                                        reply.bytes.size() - sent);
        if (r.status == platform::IoStatus::ok)
            sent += r.bytes;
        else if (r.status == platform::IoStatus::would_block)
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
