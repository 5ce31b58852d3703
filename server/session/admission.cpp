#include "session/admission.h"

#include "session/service.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zembrola {

namespace {

constexpr std::size_t max_handshake_bytes = 255;
constexpr std::uint32_t max_wire_user_id = 0xFFFF;

bool starts_with(std::span<const std::uint8_t> bytes, const char* text, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

void reply(UdpSocket& socket, std::string_view text) {
    // Every handshake text travels with its terminating zero.
    (void)socket.send(text.data(), text.size() + 1);
}

// User ids travel as 16 bits, so every live session must hold 16 bits of its own: the
// counter (kept within 0 to 65535) wraps and skips ids still in use. The caller makes
// sure one is free.
std::uint32_t take_user_id(SessionContext& session) {
    for (;;) {
        const std::uint32_t id = session.next_user_id & max_wire_user_id;
        session.next_user_id = (id + 1) & max_wire_user_id;
        if (id >= session.users_by_id.size() || session.users_by_id[id] == nullptr) return id;
    }
}

// The address with the most logins in flight, and how many it holds.
std::pair<std::uint32_t, int> busiest_address(const SessionContext& session) {
    std::pair<std::uint32_t, int> busiest{0, 0};
    for (const auto& [address, count] : session.connecting_by_address)
        if (count > busiest.second) busiest = {address, count};
    return busiest;
}

User* oldest_login_from(const SessionContext& session, std::uint32_t address) {
    for (const auto& user : session.users)
        if (user->counted_connecting && user->address_key() == address) return user.get();
    return nullptr;
}

// Where a HELLO from `address` finds room in the caps of logins in flight: nullptr when
// there is room anyway, the session it displaces when a cap is full, nothing when there is
// none to displace. Unconfirmed logins go first (the walk is over them only, at most
// max_connecting); one whose socket has a datagram waiting is passed over, as that may be
// its client's first message, not yet read in this pass. When the cap in all is full of
// logins that spoke, an address holding fewer than the busiest one (by two or more, so
// that two addresses never take places back and forth) takes the oldest place of the
// busiest: a few addresses whose logins speak and then stall can hold at most their fair
// share, and keeping a newcomer out takes as many addresses as there are places.
std::optional<User*> room_for_login(const SessionContext& session, std::uint32_t address) {
    const auto it = session.connecting_by_address.find(address);
    const int from_address = it == session.connecting_by_address.end() ? 0 : it->second;
    const bool address_full = from_address >= max_connecting_per_address;
    if (!address_full && session.connecting_count < max_connecting) return nullptr;
    for (const auto& [admitted, user] : session.unconfirmed_logins)
        if ((!address_full || user->address_key() == address) && !user->socket->has_data())
            return user;
    if (address_full) return std::nullopt;
    const auto [busiest, count] = busiest_address(session);
    if (from_address + 1 >= count) return std::nullopt;
    return oldest_login_from(session, busiest);
}

void start_connecting(SessionContext& session, User& user) {
    ++session.connecting_count;
    ++session.connecting_by_address[user.address_key()];
    user.counted_connecting = true;
    session.unconfirmed_logins.emplace(user.admitted, &user);
}

void admit(SessionContext& session, const platform::NetAddress& sender, tick_ms now) {
    SocketOpener open_socket;
    if (session.settings.session_ports.is_set()) {
        open_socket = [&session, &sender](UdpSocket& socket) {
            const SessionPortRange range = session.settings.session_ports;
            const int failed =
                open_in_port_range(socket, session.users, range, random_port_in(range));
            if (failed != 0)
                log_message(session.handshake_log.from(sender), TXT_SESSION_PORTS_FULL, range.first,
                            range.last);
            return failed;
        };
    }
    auto user = std::make_unique<User>(session.sockets, session.log, take_user_id(session), now,
                                       open_socket);
    if (!user->socket_failed && !user->socket->watched()) {
        // The handle table is full: the wait would never report the client's messages, so
        // the port is not handed out. The socket closes with the record.
        log_message(session.handshake_log.from(sender), TXT_HELLO_NO_HANDLE,
                    sender.ip_text().c_str(), sender.port);
        ++session.counters.refusals[RefusalKind::no_handle];
        reply(*session.main_socket, "TOO");
        return;
    }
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

bool window_over(tick_ms opened_at, tick_ms now) {
    return static_cast<tick_ms>(now - opened_at) >
           static_cast<tick_ms>(budget::login_window_s) * 1000;
}

} // namespace

std::int32_t random_port_in(SessionPortRange range) {
    // A fresh draw from the system's source each time: a generator seeded once could be
    // read back from the ports it handed out.
    thread_local std::random_device source;
    return std::uniform_int_distribution<std::int32_t>(range.first, range.last)(source);
}

int open_in_port_range(UdpSocket& socket, const UserList& users, SessionPortRange range,
                       std::int32_t start) {
    const auto size = static_cast<std::size_t>(range.last - range.first + 1);
    std::vector<bool> ours(size, false);
    for (const auto& user : users) {
        const int port = user->socket->local_port();
        if (!user->socket_failed && port >= range.first && port <= range.last)
            ours[static_cast<std::size_t>(port - range.first)] = true;
    }
    int foreign_tries = 0;
    std::int32_t port = start < range.first || start > range.last ? range.first : start;
    for (std::size_t step = 0; step < size; ++step) {
        const std::int32_t candidate = port;
        port = port == range.last ? range.first : port + 1;
        if (ours[static_cast<std::size_t>(candidate - range.first)]) continue;
        if (socket.open(candidate) == 0) return 0;
        if (++foreign_tries == max_foreign_port_tries) break;
    }
    return 1;
}

void end_connecting(SessionContext& session, User& user) {
    if (!user.counted_connecting) return;
    user.counted_connecting = false;
    --session.connecting_count;
    const auto it = session.connecting_by_address.find(user.address_key());
    if (it != session.connecting_by_address.end() && --it->second <= 0)
        session.connecting_by_address.erase(it);
    session.unconfirmed_logins.erase(user.admitted);
}

void confirm_connecting(SessionContext& session, User& user) {
    if (user.counted_connecting) session.unconfirmed_logins.erase(user.admitted);
}

int logins_per_address_window(const Settings& settings) {
    return std::max(budget::logins_per_address, settings.max_users);
}

int count_login(SessionContext& session, std::uint32_t address, tick_ms now) {
    auto& windows = session.login_windows;
    if (!windows.contains(address)) {
        // Forgetting the windows that are over takes a walk, so it is done once a window's
        // length, or when the table is full.
        if (windows.size() >= budget::login_window_addresses ||
            window_over(session.login_windows_swept_at, now)) {
            std::erase_if(windows, [now](const auto& entry) {
                return window_over(entry.second.window_at, now);
            });
            session.login_windows_swept_at = now;
        }
        if (windows.size() >= budget::login_window_addresses) {
            const auto oldest = std::max_element(
                windows.begin(), windows.end(), [now](const auto& a, const auto& b) {
                    return static_cast<tick_ms>(now - a.second.window_at) <
                           static_cast<tick_ms>(now - b.second.window_at);
                });
            windows.erase(oldest);
        }
    }
    FloodWindow& window = windows.try_emplace(address, FloodWindow{now, 0}).first->second;
    return count_in_window(window, budget::login_window_s, now);
}

HandshakeKind classify_handshake(std::span<const std::uint8_t> datagram) {
    static constexpr char ping[] = "PING"; // with its zero: 5 bytes
    static constexpr char version[] = "0.83";
    if (datagram.size() > 4 && starts_with(datagram, ping, sizeof ping)) return HandshakeKind::ping;
    if (datagram.size() <= 5 || !starts_with(datagram, "HELLO", 5)) return HandshakeKind::ignored;
    // Six to nine bytes cannot hold the version and its zero; such a HELLO is not checked.
    if (datagram.size() > 9 && !starts_with(datagram.subspan(5), version, sizeof version))
        return HandshakeKind::wrong_version;
    return HandshakeKind::hello;
}

void serve_handshake(SessionContext& session) {
    const tick_ms now = session.clock.uptime_ms();
    UdpSocket& socket = *session.main_socket;
    std::array<std::uint8_t, max_handshake_bytes> datagram;
    std::size_t length = datagram.size();
    platform::NetAddress sender;
    if (socket.receive(datagram.data(), length, false, &sender) != 0) return;
    (void)socket.set_peer(sender);

    const std::string ip = sender.ip_text();
    const int port = sender.port;
    Log& log = session.handshake_log.from(sender);
    switch (classify_handshake(std::span(datagram.data(), length))) {
    case HandshakeKind::ignored:
        return;
    case HandshakeKind::ping:
        reply(socket, "PONG");
        return;
    case HandshakeKind::wrong_version:
        log_message(log, TXT_HELLO_WRONG_VERSION, ip.c_str(), port);
        ++session.counters.refusals[RefusalKind::wrong_version];
        reply(socket, "VER");
        return;
    case HandshakeKind::hello:
        break;
    }
    // Sessions still logging in do not count, however many there are; but no session may
    // come in once the 16-bit ids are all taken.
    // Every listed session is either logged in or counted as logging in.
    const int logged_in = static_cast<int>(session.users.size()) - session.connecting_count;
    if (logged_in >= session.settings.max_users || session.users.size() > max_wire_user_id) {
        log_message(log, TXT_HELLO_SERVER_FULL, ip.c_str(), port);
        ++session.counters.refusals[RefusalKind::server_full];
        reply(socket, "TOO");
        return;
    }
    const std::optional<User*> displaced = room_for_login(session, sender.ip_key());
    if (!displaced) {
        log_message(log, TXT_HELLO_TOO_MANY_CONNECTING, ip.c_str(), port);
        ++session.counters.refusals[RefusalKind::logins_in_flight];
        reply(socket, "TOO");
        return;
    }
    log_message(log, TXT_HELLO_APPLIED, ip.c_str(), port);
    if (is_address_banned(session, sender.ip_key(), now)) {
        // A banned client learns nothing, not even that it was refused.
        log_message(log, TXT_HELLO_BANNED);
        ++session.counters.refusals[RefusalKind::banned];
        return;
    }
    if (*displaced != nullptr) {
        User& old = **displaced;
        log_message(log, TXT_HELLO_DISPLACED, old.socket->peer.ip_text().c_str(),
                    old.socket->peer.port);
        // It is told nothing (a login that never spoke has nobody to tell, and one that
        // did is only a login in flight); its socket closes before the new one opens, so
        // the displacement never needs a handle more.
        end_session_now(session, old);
    }
    admit(session, sender, now);
}

} // namespace zembrola
