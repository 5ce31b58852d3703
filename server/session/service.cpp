#include "session/service.h"

#include "session/admission.h"
#include "session/catalogue.h"
#include "session/chat.h"
#include "session/game_requests.h"
#include "session/login.h"
#include "session/play.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>

namespace zembrola {

namespace {

constexpr tick_ms probe_interval_ms = 2000;
constexpr tick_ms connect_timeout_ms = budget::login_stall_ms;
constexpr int unanswered_probe_limit = -5;

void handle_user_quit(SessionContext& session, User& user, Message& message, tick_ms now) {
    skip_quit_header(message);
    switch (text_shape(message)) {
    case TextShape::unterminated:
        announce_departure(session, user, TXT_QUIT_UNTERMINATED, now);
        log_message(session.log, TXT_QUIT_UNTERMINATED_LOG, user.name.c_str());
        record_offence_of(session, user, OffenceKind::bad_text, now);
        user.ended = true;
        return;
    case TextShape::early_terminated:
        // Reading the text stops at its zero, which drops the trailing bytes.
        log_message(session.log, TXT_QUIT_TRUNCATED_LOG, user.name.c_str());
        break;
    case TextShape::terminated:
        break;
    }
    announce_departure(session, user, read_quit_text(message), now);
    log_message(session.log, TXT_QUIT_LOG, user.name.c_str());
    user.ended = true;
}

void handle_keep_alive(SessionContext&, User& user, Message&, tick_ms now) {
    user.last_keepalive_at = now;
}

struct DispatchEntry {
    MessageType type;
    MessageHandler handler;
    bool logged_in_only; // dropped unheard from a session still Connecting
};

// Every code not listed is dropped without a word: 0 (a malformed frame), the server's own
// codes, unknown and negative ones.
constexpr std::array dispatch_table{
    DispatchEntry{MessageType::USER_QUIT, handle_user_quit, false},
    DispatchEntry{MessageType::USER_INFO, handle_user_info, false},
    DispatchEntry{MessageType::PING_REPLY, handle_ping_reply, false},
    DispatchEntry{MessageType::KEEP_ALIVE, handle_keep_alive, false},
    DispatchEntry{MessageType::PARTYLINE_CHAT, handle_partyline_chat, true},
    DispatchEntry{MessageType::GAME_CHAT, handle_game_chat, false},
    DispatchEntry{MessageType::CREATE_GAME, handle_create_game, true},
    DispatchEntry{MessageType::JOIN_GAME, handle_join_game, true},
    DispatchEntry{MessageType::QUIT_GAME, handle_quit_game, false},
    DispatchEntry{MessageType::KICK_USER, handle_kick_user, false},
    DispatchEntry{MessageType::START_GAME, handle_start_game, false},
    DispatchEntry{MessageType::GAME_DATA, handle_game_data, false},
    DispatchEntry{MessageType::GAME_CACHE, handle_game_cache, false},
    DispatchEntry{MessageType::DROP_GAME, handle_drop_game, false},
    DispatchEntry{MessageType::READY_TO_PLAY, handle_ready_to_play, false},
};

void dispatch(SessionContext& session, User& user, Message& message, tick_ms now) {
    for (const DispatchEntry& entry : dispatch_table) {
        if (wire_code(entry.type) != message.type) continue;
        if (entry.logged_in_only && !user.is_logged_in()) return;
        entry.handler(session, user, message, now);
        return;
    }
}

// A login in flight holds a socket and a place in the caps of admission.h, so it ends
// once it stops moving forward, whatever else its client sends: the first USER_INFO and
// each reply that answers more probes than ever before are its steps (login.cpp), and it
// ends login_stall_ms after the last one. A login thus lasts at most a stall for each of
// its steps. Probes are resent while the client is silent: two seconds after the last
// reply (or the USER_INFO), then two more each time.
tick_ms next_probe_at(const User& user) {
    return user.probe.waiting_since +
           static_cast<tick_ms>(user.probe.probe_resends) * probe_interval_ms + probe_interval_ms;
}

void run_connecting_timeout(Log& log, User& user, tick_ms now) {
    const tick_ms stalled_ms = now - user.probe.progress_at;
    if (stalled_ms > connect_timeout_ms || user.probe.ping_replies <= unanswered_probe_limit) {
        log_message(log, TXT_CONNECT_TIMEOUT);
        user.ended = true;
        return;
    }
    // A probe (or the reply to it) may have been lost: probe again.
    if (tick_before(next_probe_at(user), now)) {
        ++user.probe.probe_resends;
        --user.probe.ping_replies;
        send_to_user(user, make_ping_probe());
    }
}

void run_idle_timeout(SessionContext& session, User& user, tick_ms now) {
    // Only KEEP_ALIVE and becoming Idle restart this clock, not other messages.
    if (static_cast<tick_ms>(now - user.last_keepalive_at) <= idle_timeout_ms) return;
    time_out_silent_user(session, user, now);
}

// When run_connecting_timeout next has something to do; each of its checks fires once its
// span is over, one millisecond past the span's end.
tick_ms next_connecting_deadline(const User& user, tick_ms now) {
    if (user.probe.ping_replies <= unanswered_probe_limit) return now;
    const tick_ms stall_end = user.probe.progress_at + connect_timeout_ms + 1;
    const tick_ms probe = next_probe_at(user) + 1;
    return tick_before(probe, stall_end) ? probe : stall_end;
}

// True while the user's game sends it a frame every few milliseconds.
bool rides_on_game_frames(const User& user) {
    return user.status == UserStatus::playing && user.game != nullptr &&
           user.game->status == GameStatus::playing;
}

tick_ms next_timeout(const User& user, tick_ms now) {
    switch (user.status) {
    case UserStatus::connecting:
        return next_connecting_deadline(user, now);
    case UserStatus::idle:
        return user.last_keepalive_at + idle_timeout_ms + 1;
    case UserStatus::playing:
        return next_play_deadline(user, now);
    }
    return now;
}

tick_ms next_deadline(const User& user, tick_ms now) {
    const tick_ms timeout = next_timeout(user, now);
    if (!user.socket->holding()) return timeout;
    const tick_ms flush = user.held_since + broadcast_hold_ms;
    return tick_before(flush, timeout) ? flush : timeout;
}

void flush_if_due(User& user, tick_ms now) {
    if (!user.socket->holding()) return;
    if (rides_on_game_frames(user) && tick_ms(now - user.held_since) < broadcast_hold_ms) return;
    user.socket->flush_held();
}

void run_timeouts(SessionContext& session, User& user, tick_ms now) {
    switch (user.status) {
    case UserStatus::connecting:
        run_connecting_timeout(session.log, user, now);
        break;
    case UserStatus::idle:
        run_idle_timeout(session, user, now);
        break;
    case UserStatus::playing:
        run_play_timeouts(session, user, now);
        break;
    }
}

} // namespace

void send_to_all(SessionContext& session, const Message& message) {
    const Frame frame{message};
    const tick_ms now = session.clock.uptime_ms();
    for (const auto& user : session.users) {
        const bool was_holding = user->socket->holding();
        frame.hold_on(*user->socket);
        if (was_holding || !user->socket->holding()) continue;
        user->held_since = now;
        if (!rides_on_game_frames(*user)) {
            session.flush_at_pass_end.push_back(user->id);
            continue;
        }
        const tick_ms flush = now + broadcast_hold_ms;
        const auto due = session.deadlines.due_time(user->id);
        if (due && !tick_before(flush, *due)) continue;
        reschedule_user(session, *user, now);
    }
}

void flush_broadcasts(SessionContext& session) {
    for (const std::uint32_t id : session.flush_at_pass_end) {
        User* const user = id < session.users_by_id.size() ? session.users_by_id[id] : nullptr;
        if (user != nullptr && !rides_on_game_frames(*user)) user->socket->flush_held();
    }
    session.flush_at_pass_end.clear();
}

void time_out_silent_user(SessionContext& session, User& user, tick_ms now) {
    log_message(session.log, TXT_IDLE_TIMEOUT_LOG, user.name.c_str());
    announce_departure(session, user, TXT_IDLE_TIMEOUT_QUIT, now);
    user.ended = true;
}

void announce_departure(SessionContext& session, User& user, std::string_view text, tick_ms now) {
    // Only a user the others were told of may be announced: a session still logging in
    // would otherwise say anything, under any name and id, to everyone.
    if (user.is_logged_in()) send_to_all(session, make_user_quit(user.id, user.name, text));
    leave_game(session, user, now);
}

void eject_for_offence(SessionContext& session, User& user, OffenceKind kind,
                       std::string_view quit_text, const std::string& log_line, tick_ms now) {
    announce_departure(session, user, quit_text, now);
    log_message(session.log, "%s", log_line.c_str());
    record_offence_of(session, user, kind, now);
    user.ended = true;
}

bool record_address_offence(SessionContext& session, std::uint32_t ip, OffenceKind kind,
                            tick_ms now) {
    const auto ban_of = [&session, ip]() -> std::pair<BanState, tick_ms> {
        const std::ptrdiff_t index = find_ip_record(session.ip_records, ip);
        if (index < 0) return {BanState::none, 0};
        const OffenceRecord& record = session.ip_records[static_cast<std::size_t>(index)];
        return {record.ban, record.banned_at};
    };
    const auto before = ban_of();
    record_server_offence(session.ip_records, session.settings, ip, now);
    ++session.counters.offences[kind];
    const auto after = ban_of();
    if (after == before) return false;
    ++session.counters
          .bans[after.first == BanState::permanent ? BanKind::permanent : BanKind::temporary];
    // A ban placed (or made longer) is one for the file, whichever path gave the offence.
    bans_changed(session);
    return true;
}

void record_offence_of(SessionContext& session, const User& user, OffenceKind kind, tick_ms now) {
    if (!user.is_logged_in()) return;
    (void)record_address_offence(session, user.address_key(), kind, now);
}

bool service_user(SessionContext& session, User& user, tick_ms now) {
    // Ended by another session's doing (an admin's kick): it goes without another word.
    if (user.socket_failed || user.ended) return true;
    flush_if_due(user, now);
    Message message;
    // The socket drops datagrams from any other IPv4 address than the peer's (and, once it
    // has latched the client's port, from any other port) before they give a message, and
    // leaves `sender` alone when the message was already waiting.
    platform::NetAddress sender = user.socket->peer;
    if (!user.socket->has_data() ||
        receive_message(*user.socket, message, false, &sender, user.log) != 0) {
        run_timeouts(session, user, now);
        return user.ended;
    }
    // The client's data port may differ from the one it shook hands from.
    if (!user.peer_latched) {
        (void)user.socket->set_peer(sender);
        user.peer_latched = true;
        confirm_connecting(session, user);
    }
    user.last_recv_at = now;
    dispatch(session, user, message, now);
    return user.ended;
}

void enrol_user(SessionContext& session, User& user, tick_ms now) {
    if (session.users_by_id.size() <= user.id) session.users_by_id.resize(user.id + 1, nullptr);
    session.users_by_id[user.id] = &user;
    user.admitted = ++session.admissions;
    // Serviced in the next pass, which also ends a session whose socket failed to open.
    session.deadlines.schedule(user.id, now);
}

void reschedule_user(SessionContext& session, User& user, tick_ms now) {
    if (user.id < session.users_by_id.size() && session.users_by_id[user.id] == &user)
        session.deadlines.schedule(user.id, next_deadline(user, now));
}

void list_game(SessionContext& session, Game& game) {
    if (game.closed || game.touched) return;
    game.touched = true;
    session.touched_games.push_back(&game);
}

void touch_game(SessionContext& session, Game* game, tick_ms now) {
    if (game == nullptr || game->closed) return;
    // What one player did can move the others' time-outs: a start, a drop, a hand-over.
    for (User* player : game->players) reschedule_user(session, *player, now);
    list_game(session, *game);
}

namespace {

void forget_user(SessionContext& session, User& user) {
    // What was said to the user last (its own USER_QUIT among it) must still reach it.
    user.socket->flush_held();
    end_connecting(session, user);
    user.log.report_left_out();
    if (user.id < session.users_by_id.size() && session.users_by_id[user.id] == &user) {
        session.users_by_id[user.id] = nullptr;
        session.deadlines.cancel(user.id);
    }
    const auto it = std::find_if(session.users.begin(), session.users.end(),
                                 [&user](const auto& listed) { return listed.get() == &user; });
    if (it != session.users.end()) session.users.erase(it);
    if (session.users.empty()) session.crowd_left = true;
}

} // namespace

void end_session_now(SessionContext& session, User& user) {
    const auto unlist = [&user](std::vector<User*>& list) { std::erase(list, &user); };
    unlist(session.users_with_data);
    unlist(session.users_left_over);
    std::replace(session.pass_users.begin(), session.pass_users.end(), &user,
                 static_cast<User*>(nullptr));
    const tick_ms now = session.clock.uptime_ms();
    leave_game(session, user, now);
    forget_user(session, user);
}

namespace {

// The sessions this pass must service: those an earlier pass left over, then messages
// already waiting, readable sockets and due time-outs; each once, the newly listed in the
// order of `users`. Beyond max_users_per_pass the rest is left to the next pass.
std::vector<User*>& gather_pass(SessionContext& session, tick_ms now) {
    std::vector<User*>& pass = session.pass_users;
    pass.clear();
    // Still marked as listed, and in order already.
    pass.swap(session.users_left_over);
    const std::size_t left_over = pass.size();
    const auto enlist = [&pass](User* user) {
        if (user == nullptr || user->in_pass) return;
        user->in_pass = true;
        pass.push_back(user);
    };
    for (User* user : session.users_with_data) enlist(user);
    session.users_with_data.clear();
    session.sockets.take_ready_udp(session.ready_sockets);
    for (UdpSocket* socket : session.ready_sockets) enlist(static_cast<User*>(socket->owner));
    while (const auto id = session.deadlines.pop_due(now)) enlist(session.users_by_id[*id]);
    std::sort(pass.begin() + static_cast<std::ptrdiff_t>(left_over), pass.end(),
              [](const User* a, const User* b) { return a->admitted < b->admitted; });
    if (pass.size() > max_users_per_pass) {
        session.users_left_over.assign(pass.begin() + max_users_per_pass, pass.end());
        pass.resize(max_users_per_pass);
    }
    return pass;
}

} // namespace

void service_users(SessionContext& session) {
    const tick_ms now = session.clock.uptime_ms();
    // Only the session being serviced can end in its step, so the others listed stay valid.
    for (User*& listed : gather_pass(session, now)) {
        User* const user = listed;
        user->in_pass = false;
        Game* const game_before = user->game;
        const bool ended = service_user(session, *user, now);
        touch_game(session, game_before, now);
        if (ended) {
            // Every way out leaves the game first; this only guards against a game keeping
            // a pointer to a destroyed user.
            leave_game(session, *user, now);
            forget_user(session, *user);
            listed = nullptr; // the list outlives the pass; it must not name a freed session
            continue;
        }
        if (user->game != game_before) touch_game(session, user->game, now);
        reschedule_user(session, *user, now);
        if (user->socket->next_message_held()) session.users_with_data.push_back(user);
    }
}

} // namespace zembrola
