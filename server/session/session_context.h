// Everything the client sessions share: the users and games, the offence records, the
// handshake socket and what they need from below (settings, clock, log, socket registry).
// Session handlers take this, not the whole server with its web side.
#pragma once

#include "base/budgets.h"
#include "base/clock.h"
#include "base/counters.h"
#include "base/deadline_heap.h"
#include "base/log.h"
#include "base/log_budget.h"
#include "base/settings.h"
#include "platform/platform.h"
#include "session/bans.h"
#include "session/game.h"
#include "session/offences.h"
#include "session/user.h"
#include "transport/byte_queue.h"
#include "transport/socket_registry.h"
#include "transport/socket_udp.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zembrola {

struct SessionContext {
    // `readiness` picks how the main loop's wait learns of readable sockets; tests run both.
    SessionContext(
        Clock& server_clock, Log& server_log, Settings server_settings,
        platform::ReadinessSet::Backend readiness = platform::ReadinessSet::Backend::system)
        : clock(server_clock), log(server_log), settings(std::move(server_settings)),
          sockets(readiness) {}
    SessionContext(const SessionContext&) = delete;
    SessionContext& operator=(const SessionContext&) = delete;

    Clock& clock;
    Log& log;
    Settings settings;
    // Declared before every socket owner so that it outlives them.
    SocketRegistry sockets;
    std::unique_ptr<UdpSocket> main_socket;
    UserList users; // in order of admission, Connecting sessions included
    std::uint32_t next_user_id = 0;
    OffenceRecords ip_records; // server-wide offence records; see offences.h
    BanBook bans;              // an admin's bans, and the file that keeps every ban
    GameList games;            // in order of creation
    std::uint32_t next_game_id = 0;
    // Games closed during this pass; destroyed when it ends, so that no caller up the stack
    // is left holding a freed game.
    GameList closed_games;
    // Names of games started since the last successful master-list announcement, each
    // followed by '|'. Play appends; the announcement removes what it has reported.
    ByteQueue started_games;
    // A game reached its frame steps for the pass with input still queued: the next pass
    // must follow without waiting.
    bool games_pending = false;

    // What a pass has to do, so that its cost follows the traffic rather than the number
    // of sessions. Each admitted session's next time-out, keyed by its id; a pass services
    // the sessions whose sockets were readable, whose messages are already waiting, and
    // whose time-out is due, and steps only the games those sessions touched.
    DeadlineHeap deadlines;
    std::vector<User*> users_by_id; // admitted sessions by id; grows to 65536
    std::uint64_t admissions = 0;   // the last admission's number, for list order
    // Sessions whose next message is received already: the next pass follows at once.
    std::vector<User*> users_with_data;
    std::vector<Game*> touched_games; // to step in this pass, each once
    // The games service_games steps, with what they were before (reused by each pass).
    struct GameInPass {
        Game* game;
        GameStatus status_before;
        int frame_before;
        int steps;
    };
    std::vector<GameInPass> pass_games;
    // Reused by each pass so that it allocates nothing once grown. After a pass,
    // `pass_users` names the sessions it serviced, null for those that ended.
    std::vector<UdpSocket*> ready_sockets;
    std::vector<User*> pass_users;
    // Sessions a full pass left for the next one, which follows at once and takes them
    // first (see max_users_per_pass).
    std::vector<User*> users_left_over;

    // Sessions still logging in, in all and by IPv4 address: counted as they come and go,
    // so that a HELLO costs no walk over the users.
    int connecting_count = 0;
    std::unordered_map<std::uint32_t, int> connecting_by_address;
    // Those of them whose clients have not spoken on their session ports yet, by admission
    // number, oldest first: a HELLO that finds a cap full displaces one (see admission.h).
    std::map<std::uint64_t, User*> unconfirmed_logins;
    // Completed logins by IPv4 address, in windows of budget::login_window_s.
    std::unordered_map<std::uint32_t, FloodWindow> login_windows;
    tick_ms login_windows_swept_at = 0;
    // The lines handshake datagrams cause, counted by address (`from` says whose).
    AddressLog handshake_log{log};

    // Wrong admin passwords by address: the wait before the next try (see admin.h).
    struct AdminWait {
        std::uint32_t ip = 0;
        std::uint32_t wrong_tries = 0;
        tick_ms wait_from = 0;
        std::uint32_t wait_ms = 0;
    };
    std::vector<AdminWait> admin_waits;

    // What the metrics page shows besides the lists; see counters.h.
    ServerCounters counters;

    // The last session ended: once its game is destroyed as well, what the crowd took from
    // the heap goes back to the system (tests watch the moment through the pointer).
    bool crowd_left = false;
    // Ids of sessions holding broadcasts that go out when the pass ends.
    std::vector<std::uint32_t> flush_at_pass_end;
    void (*return_free_memory)() = platform::return_free_memory;
};

// Frames the message once and gives it to every session, logged in or not. A player whose
// game is running gets a game frame every few milliseconds, so the message waits for that
// datagram (at most broadcast_hold_ms) instead of costing one of its own: a login would
// otherwise send a datagram to every user, and a thousand logins a million. Everyone else
// gets it when the pass ends (flush_broadcasts), together with whatever else the pass
// broadcast: a busy pass with many logins sends each idle user one datagram, not one a login.
void send_to_all(SessionContext& session, const Message& message);
// Sends what send_to_all held for sessions outside a running game; the end of every pass.
void flush_broadcasts(SessionContext& session);

inline constexpr tick_ms broadcast_hold_ms = 50;

// Sessions one pass services at most. The games step and the frames go out when the pass
// ends, so a pass over hundreds of readable sockets would hold the first player's frame
// back until the last socket is read; a pass this size lasts about half a millisecond.
inline constexpr std::size_t max_users_per_pass = budget::sessions_per_pass;

} // namespace zembrola
