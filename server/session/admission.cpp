#include "session/admission.h"

#include "session/service.h"

#include <zembrola/texts.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zembrola {

namespace {

constexpr std::size_t max_handshake_bytes = 255;
constexpr std::uint32_t max_wire_user_id = 0xFFFF;

bool starts_with(std::span<const std::uint8_t> bytes, const char* text, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

void reply(ZEMBROLA_SOCKET_UDP& socket, std::string_view text) {
    // Every handshake text travels with its terminating zero.
    (void)socket.send(text.data(), text.size() + 1);
}

// User ids travel as 16 bits, so every live session must hold 16 bits of its own: the
// counter (kept within 0 to 65535) wraps and skips ids still in use. The caller makes
// sure one is free.
std::uint32_t take_user_id(session_context& session) {
    for (;;) {
        const std::uint32_t id = session.next_user_id & max_wire_user_id;
        session.next_user_id = (id + 1) & max_wire_user_id;
        if (id >= session.users_by_id.size() || session.users_by_id[id] == nullptr) return id;
    }
}

bool too_many_connecting(const session_context& session, std::uint32_t address) {
    const auto it = session.connecting_by_address.find(address);
    const int from_address = it == session.connecting_by_address.end() ? 0 : it->second;
    return from_address >= max_connecting_per_address || session.connecting_count >= max_connecting;
}

void start_connecting(session_context& session, ZEMBROLA_USER& user) {
    ++session.connecting_count;
    ++session.connecting_by_address[user.address_key()];
    user.counted_connecting = true;
}

void admit(session_context& session, const platform::net_address& sender, tick_ms now) {
    SOCKET_OPENER open_socket;
    if (session.settings.session_ports.is_set()) {
        open_socket = [&session, &sender](ZEMBROLA_SOCKET_UDP& socket) {
            const int failed = open_in_port_range(
                socket, session.users, session.settings.session_ports, session.next_session_port);
            if (failed != 0)
                log_message(session.handshake_log.from(sender), TXT_SESSION_PORTS_FULL,
                            session.settings.session_ports.first,
                            session.settings.session_ports.last);
            return failed;
        };
    }
    auto user = std::make_unique<ZEMBROLA_USER>(session.sockets, session.log, take_user_id(session),
                                                now, open_socket);
    // The first message from the client moves the peer to its data port.
    (void)user->socket->set_peer(sender);
    // A socket that failed to open names port 0; the session ends on its first service.
    const int port = user->socket_failed ? 0 : user->socket->local_port();
    const std::string answer = "HELLOD00D" + std::to_string(port);
    enrol_user(session, *user, now);
    start_connecting(session, *user);
    session.users.push_back(std::move(user));
    reply(*session.main_socket, answer);
    log_message(session.handshake_log.from(sender), TXT_HELLO_PENDING);
}

} // namespace

int open_in_port_range(ZEMBROLA_SOCKET_UDP& socket, const USER_LIST& users,
                       SESSION_PORT_RANGE range, std::int32_t& next_port) {
    const auto size = static_cast<std::size_t>(range.last - range.first + 1);
    std::vector<bool> ours(size, false);
    for (const auto& user : users) {
        const int port = user->socket->local_port();
        if (!user->socket_failed && port >= range.first && port <= range.last)
            ours[static_cast<std::size_t>(port - range.first)] = true;
    }
    if (next_port < range.first || next_port > range.last) next_port = range.first;
    int foreign_tries = 0;
    std::int32_t port = next_port;
    for (std::size_t step = 0; step < size; ++step) {
        const std::int32_t candidate = port;
        port = port == range.last ? range.first : port + 1;
        if (ours[static_cast<std::size_t>(candidate - range.first)]) continue;
        if (socket.open(candidate) == 0) {
            next_port = port;
            return 0;
        }
        if (++foreign_tries == max_foreign_port_tries) break;
    }
    next_port = port;
    return 1;
}

void end_connecting(session_context& session, ZEMBROLA_USER& user) {
    if (!user.counted_connecting) return;
    user.counted_connecting = false;
    --session.connecting_count;
    const auto it = session.connecting_by_address.find(user.address_key());
    if (it != session.connecting_by_address.end() && --it->second <= 0)
        session.connecting_by_address.erase(it);
}

HANDSHAKE_KIND classify_handshake(std::span<const std::uint8_t> datagram) {
    static constexpr char ping[] = "PING"; // with its zero: 5 bytes
    static constexpr char version[] = "0.83";
    if (datagram.size() > 4 && starts_with(datagram, ping, sizeof ping))
        return HANDSHAKE_KIND::ping;
    if (datagram.size() <= 5 || !starts_with(datagram, "HELLO", 5)) return HANDSHAKE_KIND::ignored;
    // Six to nine bytes cannot hold the version and its zero; such a HELLO is not checked.
    if (datagram.size() > 9 && !starts_with(datagram.subspan(5), version, sizeof version))
        return HANDSHAKE_KIND::wrong_version;
    return HANDSHAKE_KIND::hello;
}

void serve_handshake(session_context& session) {
    const tick_ms now = session.clock.uptime_ms();
    ZEMBROLA_SOCKET_UDP& socket = *session.main_socket;
    std::array<std::uint8_t, max_handshake_bytes> datagram;
    std::size_t length = datagram.size();
    platform::net_address sender;
    if (socket.receive(datagram.data(), length, false, &sender) != 0) return;
    (void)socket.set_peer(sender);

    const std::string ip = sender.ip_text();
    const int port = sender.port;
    ZEMBROLA_LOG& log = session.handshake_log.from(sender);
    switch (classify_handshake(std::span(datagram.data(), length))) {
    case HANDSHAKE_KIND::ignored:
        return;
    case HANDSHAKE_KIND::ping:
        reply(socket, "PONG");
        return;
    case HANDSHAKE_KIND::wrong_version:
        log_message(log, TXT_HELLO_WRONG_VERSION, ip.c_str(), port);
        reply(socket, "VER");
        return;
    case HANDSHAKE_KIND::hello:
        break;
    }
    // Sessions still logging in do not count, however many there are; but no session may
    // come in once the 16-bit ids are all taken.
    // Every listed session is either logged in or counted as logging in.
    const int logged_in = static_cast<int>(session.users.size()) - session.connecting_count;
    if (logged_in >= session.settings.max_users || session.users.size() > max_wire_user_id) {
        log_message(log, TXT_HELLO_SERVER_FULL, ip.c_str(), port);
        reply(socket, "TOO");
        return;
    }
    if (too_many_connecting(session, sender.ip_key())) {
        log_message(log, TXT_HELLO_TOO_MANY_CONNECTING, ip.c_str(), port);
        reply(socket, "TOO");
        return;
    }
    log_message(log, TXT_HELLO_APPLIED, ip.c_str(), port);
    if (is_refused_by_ban(session.ip_records, session.settings, sender.ip_key(), now)) {
        // A banned client learns nothing, not even that it was refused.
        log_message(log, TXT_HELLO_BANNED);
        return;
    }
    admit(session, sender, now);
}

} // namespace zembrola
