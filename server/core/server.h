// Everything one running server owns. main() builds one with the system clock and the
// console log; tests build as many as they like with a manual clock and a captured log.
#pragma once

#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "session/game.h"
#include "session/offences.h"
#include "session/user.h"
#include "transport/socket_registry.h"
#include "transport/socket_udp.h"

#include <memory>

struct ZEMBROLA_SERVER {
    ZEMBROLA_SERVER(ZEMBROLA_CLOCK& server_clock, ZEMBROLA_LOG& server_log,
                    ZEMBROLA_SETTINGS server_settings)
        : clock(server_clock), log(server_log), settings(std::move(server_settings)) {}
    ZEMBROLA_SERVER(const ZEMBROLA_SERVER&) = delete;
    ZEMBROLA_SERVER& operator=(const ZEMBROLA_SERVER&) = delete;

    ZEMBROLA_CLOCK& clock;
    ZEMBROLA_LOG& log;
    ZEMBROLA_SETTINGS settings;
    // Declared before every socket owner so that it outlives them.
    ZEMBROLA_SOCKET_REGISTRY sockets;
    std::unique_ptr<ZEMBROLA_SOCKET_UDP> main_socket;
    USER_LIST users; // in order of admission, Connecting sessions included
    std::uint32_t next_user_id = 0;
    IP_RECORDS ip_records; // server-wide offence records; never pruned
    GAME_LIST games;       // in order of creation
    std::uint32_t next_game_id = 0;
    // Games closed during this pass; destroyed when it ends, so that no caller up the stack
    // is left holding a freed game.
    GAME_LIST closed_games;
    // Names of games started since the last successful master-list announcement, each
    // followed by '|'. Play appends; the announcement removes what it has reported.
    BYTE_QUEUE started_games;

    tick_ms announce_rearm_time = 0;
    int skip_count = 0; // passes still to run before the next wait
};
