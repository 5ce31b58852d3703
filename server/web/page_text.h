// The text of the menu page and the status page, built from plain rows so that it can be
// checked without sockets. Names, emulators and game titles are outside text: they are
// copied as bytes, never used as a format.
#pragma once

#include "base/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembrola {

// Rows carry the words shown for connection types and statuses, so that the page needs no
// knowledge of sessions.
struct PageUserRow {
    std::string name;
    std::string emulator;
    std::string conn_type_name;
    std::string status_word;
    std::uint32_t id = 0;
    std::uint32_t ping_ms = 0;
    std::optional<std::uint32_t> game_id{}; // the game it is in, if any
};

struct PageGameRow {
    std::string name;
    int players = 0;
    int max_players = 0;
    std::string status_word;
    std::uint32_t id = 0;
    std::string emulator{}; // its owner's
    std::string owner{};
};

// One moment of the server. "# clients" is the number of user rows, so the count and
// the lines always agree; the caller puts in the users it wants counted.
struct PageSnapshot {
    std::string server_name;
    // 64 bits, as the JSON page shows it; the status page keeps the 32-bit tick's wrap.
    std::uint64_t uptime_ms = 0;
    std::vector<PageUserRow> users;
    std::vector<PageGameRow> games;
};

// The most a page may take. When the rows would need more, the users and the games each
// have a share of the room, and a section that was cut ends with a line saying how many
// of its rows were left out; the top of the page and its footer are always whole.
inline constexpr std::size_t page_limit = 65536;

// The room each section's rows have, in bytes. Rows that fit `room` together keep all they
// need; else each section has half, and what one leaves unused the other may have. Cut by
// the order of the page alone, a crowd of users would leave no game shown. Both the status
// page and the JSON page share their room so.
struct SectionRooms {
    std::size_t users = 0;
    std::size_t games = 0;
};
[[nodiscard]] SectionRooms share_room(std::size_t users_size, std::size_t games_size,
                                      std::size_t room);

// The body for the value of the "page" query parameter: none gives the menu, "status"
// (any case) the status page, anything else the empty body.
std::string build_page_text(std::optional<std::string_view> page, const PageSnapshot& snapshot);

} // namespace zembrola
