#include "session/login.h"

#include "base/format_text.h"
#include "session/admission.h"
#include "session/catalogue.h"
#include "session/frame_rate.h"
#include "session/offences.h"
#include "session/service.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zembrola {

namespace {

void refuse(User& user, std::string_view reason) {
    send_to_user(user, make_login_refused(user.id, user.name, reason));
    user.ended = true;
}

// True when a limit refused the user (the session has then ended).
bool refused_by_limits(SessionContext& session, User& user) {
    const Settings& settings = session.settings;
    Log& log = session.log;
    const int ping = static_cast<int>(std::min<std::uint32_t>(user.ping_ms, INT_MAX));
    // Compared unsigned: a ping past 2^31 ms must not slip under the limit as a negative.
    if (settings.max_ping != 0 && user.ping_ms > static_cast<std::uint32_t>(settings.max_ping)) {
        log_message(log, TXT_PING_LIMIT_LOG, user.name.c_str(), ping, settings.max_ping);
        refuse(user, format_text(TXT_PING_LIMIT_REFUSAL, ping, settings.max_ping));
        ++session.counters.refusals[RefusalKind::ping];
        return true;
    }
    // Off unless the operator asks: a crowd behind one router is the common honest case.
    if (settings.max_users_per_address > 0) {
        const std::uint32_t address = user.address_key();
        int from_address = 0;
        for (const auto& other : session.users)
            if (other.get() != &user && !other->ended && other->is_logged_in() &&
                other->address_key() == address)
                ++from_address;
        if (from_address >= settings.max_users_per_address) {
            log_message(log, TXT_ADDRESS_FULL_LOG, user.name.c_str(),
                        user.socket->peer.ip_text().c_str(), from_address);
            refuse(user, TXT_ADDRESS_FULL_REFUSAL);
            ++session.counters.refusals[RefusalKind::address_full];
            return true;
        }
    }
    // MaxConnSet k admits only the k slowest types, 7 - k to 6.
    if (settings.max_conn_set != 0 && settings.max_conn_set < max_conn_type + 1 - user.conn_type) {
        log_message(log, TXT_CONN_TYPE_LIMIT_LOG, user.name.c_str());
        refuse(user, TXT_CONN_TYPE_LIMIT_REFUSAL);
        ++session.counters.refusals[RefusalKind::connection_type];
        return true;
    }
    return false;
}

void send_lists(const UserList& users, const GameList& games, User& user) {
    std::vector<StatusUserEntry> listed;
    listed.reserve(users.size());
    for (const auto& other : users)
        if (other->is_logged_in())
            listed.push_back(StatusUserEntry{other->name, other->ping_ms, other->status, other->id,
                                             other->conn_type});
    send_to_user(user, make_server_status(listed, status_entries(games)));
    // One GAME_STATUS per game: with hundreds of games, a datagram each would be a burst of
    // hundreds for one login. They ride together on the datagrams that follow.
    for (const auto& game : games)
        Frame(make_game_status(game->id, game->status, game->player_count(), game->max_players))
            .hold_on(*user.socket);
}

// Logins are counted by address once the client has proved it by answering on its session
// port, so forged HELLOs cannot use up another's window. The window bounds churn, a client
// that logs in and out in a loop telling everyone twice a round; it is as wide as the
// server, so that a crowd behind one router (a LAN party coming back after a restart) gets
// in at once. Being a crowd is no offence: the refusal is counted, never held against the
// address.
bool refused_by_login_rate(SessionContext& session, User& user, tick_ms now) {
    const std::uint32_t address = user.address_key();
    if (count_login(session, address, now) <= logins_per_address_window(session.settings))
        return false;
    log_message(session.log, TXT_LOGIN_RATE_LOG, user.name.c_str(),
                user.socket->peer.ip_text().c_str());
    refuse(user, TXT_LOGIN_RATE_REFUSAL);
    ++session.counters.refusals[RefusalKind::login_rate];
    return true;
}

void accept_login(SessionContext& session, User& user, tick_ms now) {
    if (refused_by_limits(session, user)) return;
    if (refused_by_login_rate(session, user, now)) return;
    user.frame_delay = frame_delay_for(user.conn_type, user.ping_ms);
    // The list goes out while the user is still Connecting, so it does not list itself.
    send_lists(session.users, session.games, user);
    user.status = UserStatus::idle;
    end_connecting(session, user);
    user.last_keepalive_at = now;
    send_to_all(session, make_user_joined(user.id, user.name, user.ping_ms, user.conn_type));
    for (const std::string& line : session.settings.motd_lines)
        send_to_user(user, make_server_message(line));
    log_message(session.log, TXT_LOGIN_OK, user.name.c_str(), static_cast<int>(user.id),
                static_cast<int>(std::min<std::uint32_t>(user.ping_ms, INT_MAX)));
}

} // namespace

int frame_delay_for(int conn_type, std::uint32_t ping_ms) {
    const std::uint64_t packets_per_second =
        static_cast<std::uint64_t>(frames_per_second / conn_type);
    const std::uint64_t delay = packets_per_second * ping_ms / 1000 + 1;
    // START_GAME carries it in 16 bits; the server must use what the client is told.
    return static_cast<int>(std::min<std::uint64_t>(delay, UINT16_MAX));
}

void handle_user_info(SessionContext& /*session*/, User& user, Message& message, tick_ms now) {
    UserInfoFields info = read_user_info(message);
    user.emulator = std::move(info.emulator);
    user.name = std::move(info.name);
    user.conn_type = info.conn_type;
    user.probe.ping_sent_at = now;
    if (user.status == UserStatus::connecting) {
        user.probe.waiting_since = now;
        // Only the first is a step forward: sending it again and again must not keep a
        // login alive that goes no further.
        if (!user.probe.introduced) user.probe.progress_at = now;
        user.probe.introduced = true;
    }
    send_to_user(user, make_ping_probe());
}

void handle_ping_reply(SessionContext& session, User& user, Message& /*message*/, tick_ms now) {
    if (user.status != UserStatus::connecting) {
        // A reply after the login (one that was only late, or the answer to the probe of a
        // second USER_INFO) draws no further probe: a client answers every probe, so each
        // probe sent here would keep a probe and reply going for the rest of the session.
        if (session.settings.connect_average_pings == 0)
            user.ping_ms =
                std::max(user.ping_ms, static_cast<tick_ms>(now - user.probe.ping_sent_at));
        return;
    }
    const int probes = std::max(session.settings.connect_ping_count, 1);
    user.probe.probe_resends = 0;
    user.probe.waiting_since = now;
    // A reply that only makes up for a resend is no step forward: otherwise one reply every
    // resend would keep a login in flight for ever.
    if (++user.probe.ping_replies > user.probe.most_replies) {
        user.probe.most_replies = user.probe.ping_replies;
        user.probe.progress_at = now;
    }
    if (session.settings.connect_average_pings != 0) {
        // The probes go out back to back, so the whole span over their count is the mean.
        if (user.probe.ping_replies != probes) {
            send_to_user(user, make_ping_probe());
            return;
        }
        user.probe.ping_reply_at = now;
        user.ping_ms = static_cast<tick_ms>(now - user.probe.ping_sent_at) /
                       static_cast<std::uint32_t>(probes);
    } else if (user.probe.ping_replies != probes) {
        // The largest of the first probes - 1 round trips; the last reply only ends it.
        user.probe.ping_reply_at = now;
        user.ping_ms = std::max(user.ping_ms, static_cast<tick_ms>(now - user.probe.ping_sent_at));
        send_to_user(user, make_ping_probe());
        user.probe.ping_sent_at = now;
        return;
    }
    accept_login(session, user, now);
}

} // namespace zembrola
