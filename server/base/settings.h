// Every setting of zembrola.ini with its default. Read once at start-up, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembrola {

// Ports for the client sessions' sockets, both ends included; none set lets the system
// choose each one.
struct SessionPortRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool is_set() const { return first != 0; }
    bool operator==(const SessionPortRange&) const = default;
};

// IPv4 addresses that share their first `prefix` bits with `address` (both in the order of
// the address bytes, first byte highest).
struct AddressRange {
    std::uint32_t address = 0;
    int prefix = 32;
    bool contains(std::uint32_t host_order) const {
        const std::uint32_t mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
        return (host_order & mask) == (address & mask);
    }
    bool operator==(const AddressRange&) const = default;
};

struct Settings {
    std::string server_name = "Parvo Zembrola";
    std::int32_t max_users = 50;
    std::int32_t max_users_per_address = 0; // 0: as many as MaxUsers (a crowd behind a router)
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
    SessionPortRange session_ports;
    // The admin commands need the password, proven once per session with /admin; the
    // ranges, when any are set, restrict where it may be proven from.
    std::string admin_password;
    std::vector<AddressRange> admin_addresses;
};

} // namespace zembrola
