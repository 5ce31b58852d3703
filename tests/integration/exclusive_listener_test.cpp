// While the server's status page listens, no other program may take its port, not even
// one that asks for address reuse: on Windows that request would otherwise let a second
// socket bind over the live listener and take its connections.
#include "base/format_text.h"
#include "support/browser_client.h"
#include "support/process.h"
#include "support/raw_peer.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Binds a fresh TCP socket that asks for address reuse to `ip`:`port`; true if it got it.
bool reusing_bind_succeeds(std::uint32_t ip_host_order, std::uint16_t port) {
#if defined(_WIN32)
    using Handle = SOCKET;
    const Handle s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    const BOOL on = TRUE;
#else
    using Handle = int;
    const Handle s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    const int on = 1;
#endif
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ip_host_order);
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
#if defined(_WIN32)
    ::closesocket(s);
#else
    ::close(s);
#endif
    return bound;
}

TEST(ExclusiveListener, NoSecondSocketBindsOverTheStatusPage) {
    const std::uint16_t port = find_free_port(); // also starts the socket layer
    TempDir dir;
    dir.write_file("zembrola.ini", "[server]\r\nPort=" + std::to_string(port) +
                                       "\r\nPublic=0\r\nAllowWebAccess=1\r\n");
    ServerProcess server(ZEMBROLA_BINARY, dir.path());
    ASSERT_TRUE(server.wait_for_output(format_text(TXT_LISTENING, port))) << server.output();
    bool page_up = false;
    for (int i = 0; i < 500 && !page_up; ++i) {
        page_up = BrowserClient(port).connected();
        if (!page_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(page_up) << server.output();

    const std::uint32_t addresses[] = {INADDR_ANY, INADDR_LOOPBACK};
    for (const std::uint32_t ip : addresses) {
        SCOPED_TRACE(ip);
        EXPECT_FALSE(reusing_bind_succeeds(ip, port));
    }
    // The listener still answers after the attempts.
    EXPECT_TRUE(BrowserClient(port).connected());

    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0);
}

} // namespace
