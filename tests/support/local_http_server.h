// A tiny HTTP server on 127.0.0.1 for client tests. A thread accepts connections, reads
// each request up to its empty line and hands it to the test's handler, which says what
// to send back and whether to close afterwards or hold the connection open (for
// time-outs). Every wait is bounded; the destructor stops and joins the thread.
#pragma once

#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zembrola::test_support {

class LocalHttpServer {
public:
    struct Reply {
        std::string bytes;
        bool close_after = true;
    };
    using Handler = std::function<Reply(const std::string& request)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const; // "http://127.0.0.1:<port>"
    // Every request read so far, in arrival order.
    std::vector<std::string> requests() const;

private:
    void serve(const std::stop_token& stop);
    void answer(platform::UniqueSocket connection, const std::stop_token& stop);

    platform::UniqueSocket listener_;
    std::uint16_t port_ = 0;
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<platform::UniqueSocket> held_; // left open for time-outs
    std::jthread thread_;
};

} // namespace zembrola::test_support
