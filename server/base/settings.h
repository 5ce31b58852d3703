// Every setting of zembrola.ini with its default. Read once at start-up, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembrola {

// Ports for the client sessions' sockets, both ends included; none set lets the system
// choose each one.
struct SESSION_PORT_RANGE {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool is_set() const { return first != 0; }
    bool operator==(const SESSION_PORT_RANGE&) const = default;
};

struct ZEMBROLA_SETTINGS {
    std::string server_name = "Parvo Zembrola";
    std::int32_t max_users = 50;
    std::int32_t port = 27888;
    std::int32_t public_listing = 1; // non-zero: announce to the master list every minute
    std::string location = "localhost";
    std::string ip;
    std::string url;
    std::int32_t flood_msg_nb = 5;
    std::int32_t flood_msg_time = 3;
    std::int32_t max_conn_set = 0;
    std::vector<std::string> motd_lines;
    bool emulator_default_accept = true;
    bool game_default_accept = true;
    std::vector<std::string> emulator_accept;
    std::vector<std::string> emulator_ban;
    std::vector<std::string> game_accept;
    std::vector<std::string> game_ban;
    std::int32_t allow_web_access = 1;
    std::int32_t game_flood_msg_nb = 5;
    std::int32_t game_flood_msg_time = 3;
    std::int32_t join_flood_msg_nb = 5;
    std::int32_t join_flood_msg_time = 3;
    std::int32_t connect_ping_count = 4;
    std::int32_t connect_average_pings = 1;
    std::int32_t autoban_server_offense_limit = 3;
    std::int32_t autoban_server_offense_time = 120;
    std::int32_t autoban_server_expire_time = 300;
    std::int32_t autoban_server_temp_limit = 0;
    std::int32_t autoban_server_reset_time = 21600;
    std::int32_t autoban_game_offense_limit = 3;
    std::int32_t autoban_game_offense_time = 0;
    std::int32_t max_ping = 0; // milliseconds; 0 means no limit
    SESSION_PORT_RANGE session_ports;
};

} // namespace zembrola
