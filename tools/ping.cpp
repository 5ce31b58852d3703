// zembrola_ping: the health check of a server on this machine, for container runtimes and
// monitors that can run a command but not speak UDP. It sends PING to the handshake port on
// 127.0.0.1 and waits for PONG, a few times over since a datagram may be lost. Without a
// port it takes the one the server takes, from zembrola.ini in the working folder, read by
// the server's own reader; so it follows whatever the operator put there.
#include "base/clock.h"
#include "base/config_reader.h"
#include "base/log.h"
#include "platform/platform.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace zembrola;

constexpr int tries = 3;
constexpr std::uint32_t wait_ms = 1000;
constexpr std::string_view ping{"PING\0", 5};
constexpr std::string_view pong{"PONG\0", 5};

const char* const usage = "usage: zembrola_ping [PORT]\n"
                          "Sends PING to the server's UDP PORT on 127.0.0.1 (without it, the Port "
                          "of zembrola.ini in the\nworking folder) and waits for PONG: exit code 0 "
                          "when it comes, 1 when it does not.\n";

// The file's complaints are the server's to log; here only the port matters.
class SilentLog final : public Log {
public:
    using Log::Log;
    void write(std::string_view) override {}
};

int port_of_settings() {
    SystemClock clock;
    SilentLog log{clock};
    Settings settings;
    if (!load_config(settings, log, "zembrola.ini")) {
        std::fputs("zembrola_ping: zembrola.ini cannot be read\n", stderr);
        return -1;
    }
    if (settings.port <= 0) {
        std::fputs("zembrola_ping: zembrola.ini lets the system choose the port; give it\n",
                   stderr);
        return -1;
    }
    return settings.port;
}

// True when a PONG came back from the port within the tries.
bool answers(std::uint16_t port) {
    const platform::SocketHandle socket = platform::udp_create();
    if (socket == platform::no_socket || !platform::socket_bind_any(socket, 0)) {
        std::fputs("zembrola_ping: no UDP socket\n", stderr);
        if (socket != platform::no_socket) platform::socket_close(socket);
        return false;
    }
    const auto server = platform::NetAddress::from_ipv4(127, 0, 0, 1, port);
    bool answered = false;
    for (int attempt = 0; attempt < tries && !answered; ++attempt) {
        if (!platform::udp_send_to(socket, ping.data(), ping.size(), server)) break;
        std::array<std::uint8_t, 1> ready{};
        const std::array<platform::SocketHandle, 1> handles{socket};
        // Anything else that arrives within the wait is passed over.
        const std::uint32_t started = platform::system_tick_ms();
        for (std::uint32_t waited = 0; !answered && waited < wait_ms;
             waited = platform::system_tick_ms() - started) {
            if (platform::wait_readable(handles, ready, static_cast<int>(wait_ms - waited)) <= 0)
                break;
            std::array<char, 64> reply{};
            std::size_t length = 0;
            platform::NetAddress from;
            const auto status = platform::udp_receive_from(socket, reply.data(), reply.size(),
                                                           false, length, &from);
            if (status == platform::ReceiveStatus::ok && from.port == port &&
                std::string_view(reply.data(), length) == pong)
                answered = true;
        }
    }
    platform::socket_close(socket);
    return answered;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fputs(usage, argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    if (argc == 2) {
        char* end = nullptr;
        const long number = std::strtol(argv[1], &end, 10);
        if (*argv[1] == 0 || *end != 0 || number < 1 || number > 65535) {
            std::fprintf(stderr, "zembrola_ping: %s is no port (1 to 65535)\n%s", argv[1], usage);
            return 2;
        }
        port = static_cast<int>(number);
    } else {
        port = port_of_settings();
        if (port < 0) return 1;
    }
    if (!platform::net_startup()) {
        std::fputs("zembrola_ping: the network cannot be used\n", stderr);
        return 1;
    }
    const bool ok = answers(static_cast<std::uint16_t>(port));
    platform::net_cleanup();
    if (!ok) {
        std::fprintf(stderr, "zembrola_ping: no PONG from 127.0.0.1 port %d\n", port);
        return 1;
    }
    std::fputs("PONG\n", stdout);
    return 0;
}
