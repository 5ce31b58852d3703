// On Windows, SO_REUSEADDR on a listener would let any later socket that asks for reuse bind
// over it and take its connections; the listener must hold its port with SO_EXCLUSIVEADDRUSE
// instead. Wine's sockets sit on the host's, which refuse such a bind either way, so only the
// options themselves show the difference there.
#include "platform/platform.h"
#include "platform/unique_socket.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

namespace {

using namespace zembrola;

bool option_on(platform::SocketHandle handle, int option) {
    BOOL value = FALSE;
    int length = sizeof value;
    if (::getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, option,
                     reinterpret_cast<char*>(&value), &length) != 0)
        ADD_FAILURE() << "getsockopt " << option << " failed: " << ::WSAGetLastError();
    return value != FALSE;
}

TEST(ExclusiveListenerOption, TheListenerHoldsItsPortExclusivelyAndAllowsNoReuse) {
    const platform::UniqueSocket listener(platform::tcp_create());
    ASSERT_TRUE(listener);
    ASSERT_TRUE(platform::tcp_bind_listen(listener.get(),
                                          platform::NetAddress::from_ipv4(127, 0, 0, 1, 0), 1));
    EXPECT_TRUE(option_on(listener.get(), SO_EXCLUSIVEADDRUSE));
    EXPECT_FALSE(option_on(listener.get(), SO_REUSEADDR));
}

} // namespace
#endif
