// One client session: its own message socket, its identity, its login state and the
// per-client counters of chat, games and play. The server's `users` list owns every
// record; a game's players only point at them.
#pragma once

#include "base/clock.h"
#include "base/log_budget.h"
#include "session/catalogue.h"
#include "session/flood.h"
#include "session/lag_stats.h"
#include "session/payload_cache.h"
#include "transport/buffered_udp.h"
#include "transport/byte_queue.h"
#include "transport/message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zembrola {

struct Game;

// Names of connection types 1..6 (frames per packet) and of user statuses, as shown to people.
const char* conn_type_name(int conn_type);
const char* user_status_word(UserStatus status);

// The ping measurement of a session logging in, and how far its login has come.
struct LoginProbe {
    int ping_replies = 0; // goes negative as unanswered probes are resent
    tick_ms ping_sent_at = 0;
    tick_ms ping_reply_at = 0;
    int probe_resends = 0;
    // Since when the login waits for a reply (admission, USER_INFO, the last reply): the
    // probe resends count from here.
    tick_ms waiting_since = 0;
    // The login's last step forward (admission, its first USER_INFO, a reply that brought
    // `ping_replies` higher than ever): the login ends a stall's length after it.
    tick_ms progress_at = 0;
    int most_replies = 0;
    bool introduced = false; // the first USER_INFO came
};

// A player's side of the lock-step exchange; set up afresh at each start.
struct PlayState {
    int frame_size = -1;
    ByteQueue input_queue;
    ByteQueue output_queue;
    int next_frame = 0;
    bool has_output = false;
    PayloadCache sent_cache;
    PayloadCache recv_cache;
    int play_timeouts = 0;
    tick_ms netsync_resend_at = 0;
    bool ready = false;
    int netsync_timeouts = 0;
    int player_number = -1;
};

struct FloodWindows {
    FloodWindow chat;      // the partyline
    FloodWindow game_chat; // the chat of the user's game
    FloodWindow join;      // creates and joins together
};

// Opens a new session's socket: 0 on success, as UdpSocket::open.
using SocketOpener = std::function<int(UdpSocket&)>;

class User {
public:
    // Opens the socket with `open_socket`, or on a port the system chooses when it is empty;
    // a failure is kept in `socket_failed` and ends the session on its first service.
    User(SocketRegistry& registry, Log& log, std::uint32_t user_id, tick_ms now,
         const SocketOpener& open_socket = {});
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    bool is_logged_in() const { return status != UserStatus::connecting; }
    // The IPv4 address that offences and bans are recorded against.
    std::uint32_t address_key() const { return socket->peer.ip_key(); }

    std::uint32_t id;
    std::unique_ptr<BufferedUdp> socket;
    std::string emulator; // at most 127 bytes
    std::string name;     // at most 31 bytes
    int conn_type = 1;
    UserStatus status = UserStatus::connecting;
    // Set by whatever ends the session; the walk over `users` destroys the record right
    // after this user's service step, never inside it.
    bool ended = false;
    bool admin = false; // proved the admin password in this session

    std::uint32_t ping_ms = 0; // measured at login
    int frame_delay = 0;       // computed at login from the ping, sent at each start
    Game* game = nullptr;      // game.h says when it may be trusted

    // The number of its admission (0 for a record made otherwise): passes service sessions
    // in this order, which is the order of `users`.
    std::uint64_t admitted = 0;
    bool in_pass = false;            // listed for the current pass's service
    bool counted_connecting = false; // in the session context's counts of logins in flight

    // Since when the socket holds broadcasts back for the next game frame (see send_to_all).
    tick_ms held_since = 0;

    tick_ms last_recv_at;
    bool peer_latched = false;
    tick_ms last_keepalive_at = 0;
    bool socket_failed;

    LoginProbe probe;
    PlayState play;
    FloodWindows flood;
    LagStats lag;
    // The lines this session's messages cause, so many and no more.
    SourceLog log;
};

using UserList = std::vector<std::unique_ptr<User>>;

void send_to_user(User& user, const Message& message);
[[nodiscard]] int count_logged_in(const UserList& users);
// First user whose 32-bit id equals `id` (a 2-byte wire id is compared zero-extended).
[[nodiscard]] User* find_user_by_id(const UserList& users, std::uint32_t id);

} // namespace zembrola
