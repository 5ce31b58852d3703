// zembrola_test_client: the tests' protocol client as a command, for scripts that test a
// server they cannot link with (one in a container): a handshake, or a whole login and
// optionally one partyline line with the server's answer to it. It talks to 127.0.0.1 from
// 127.0.0.OCTET only and gives up after a few seconds.
#include "support/protocol_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace zembrola::test_support;

namespace {

const char* const usage =
    "usage: zembrola_test_client PORT OCTET hello\n"
    "       zembrola_test_client PORT OCTET login NAME [LINE...]\n"
    "From 127.0.0.OCTET to the server's UDP PORT on 127.0.0.1. hello: a handshake, exit code 0\n"
    "when a session port is handed out (and printed). login: a whole login as NAME, exit code 0 "
    "once the\n"
    "server says NAME joined; each LINE is then said on the partyline in turn, and the first\n"
    "server message after it printed (exit code 1 when none comes). Exit code 2 for bad\n"
    "arguments.\n";

// Applies to each wait on its own, not to the whole run.
constexpr int reply_ms = 2000;

bool read_number(const char* text, long low, long high, long& number) {
    // An empty text leaves `end` at its terminator too, hence the separate `*text` test; "80x"
    // fails on `*end`. strtol clamps an overflowing number to the limits of long, which the ranges
    // used here then reject. `number` is written even when the result is false.
    char* end = nullptr;
    number = std::strtol(text, &end, 10);
    return *text != 0 && *end == 0 && number >= low && number <= high;
}

// Returns the process exit code: 0 once the server announces this name, 1 on a failed handshake, a
// refusal, a wait without a message or 64 messages without the join.
int log_in(ProtocolClient& client, std::uint16_t port, const std::string& name) {
    if (!client.handshake(port, reply_ms)) {
        std::fputs("zembrola_test_client: no session port handed out\n", stderr);
        return 1;
    }
    client.send_user_info(name, "Emu32", 1);
    // The probes, then the lists and the joining; a refusal ends it.
    for (int message_count = 0; message_count < 64; ++message_count) {
        const auto message = client.receive(reply_ms);
        if (!message) break;
        if (message->type == wire::PING_PROBE) {
            // Answers as many probes as come, without counting on a fixed number.
            client.send_ping_reply();
        } else if (message->type == wire::USER_JOINED && message->name == name) {
            return 0;
        } else if (message->type == wire::LOGIN_REFUSED) {
            std::fprintf(stderr, "zembrola_test_client: login refused: %s\n",
                         message->fields().text().c_str());
            return 1;
        }
    }
    std::fputs("zembrola_test_client: the login did not complete\n", stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    long port = 0;
    long octet = 0;
    // hello takes no further argument, while login needs at least a name.
    const bool hello = argc == 4 && std::strcmp(argv[3], "hello") == 0;
    const bool login = argc >= 5 && std::strcmp(argv[3], "login") == 0;
    // The argument count is checked first, so argv[1] and argv[2] exist when they are read. The
    // ranges make the later casts to 16 and 8 bits lossless.
    if ((!hello && !login) || !read_number(argv[1], 1, 65535, port) ||
        !read_number(argv[2], 1, 254, octet)) {
        std::fputs(usage, stderr);
        return 2;
    }
    ProtocolClient client(static_cast<std::uint8_t>(octet));
    if (hello) {
        if (client.handshake(static_cast<std::uint16_t>(port), reply_ms)) {
            std::printf("session port %u\n", static_cast<unsigned>(client.session_port()));
            return 0;
        }
        std::fputs("zembrola_test_client: no session port handed out\n", stderr);
        return 1;
    }
    if (const int status = log_in(client, static_cast<std::uint16_t>(port), argv[4]); status != 0)
        return status;
    std::printf("logged in as %s\n", argv[4]);
    for (int line = 5; line < argc; ++line) {
        // Takes what is already waiting, so that an earlier server message is not mistaken for the
        // answer to this line.
        client.receive_all();
        client.send(wire::PARTYLINE_CHAT, {}, wire::FieldWriter().text(argv[line]));
        const auto answers = client.receive_with(wire::SERVER_MESSAGE, 1, reply_ms);
        bool answered = false;
        for (const auto& message : answers) {
            // The batch may hold other types or several server messages; only the first server
            // message counts.
            if (message.type != wire::SERVER_MESSAGE || answered) continue;
            std::printf("%s\n", message.fields().text().c_str());
            answered = true;
        }
        if (!answered) {
            // The remaining lines are not sent, and no quit goes out on this path.
            std::fputs("zembrola_test_client: no answer to the line\n", stderr);
            return 1;
        }
    }
    client.send_quit("bye");
    return 0;
}
