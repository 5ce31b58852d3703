// The slash commands a game's owner types into the game chat: matching (pure) and their
// effects on the game.
#pragma once

#include "session/session_context.h"

#include <array>
#include <string_view>

namespace zembrola {

enum class OwnerCommand {
    none, // not a command: the line is chat
    set_max_players,
    swap_inputs,
    reset_inputs,
    ban_player,
    kick_player,
    clear_bans,
    reset_lag,
    report_lag,
    start,
};

struct OwnerCommandLine {
    OwnerCommand command = OwnerCommand::none;
    int argument = 0; // the number of /jiren, /fei and /kick; 0 without digits
    // The digits of /swap for entries 1..8; 0 where none was given.
    std::array<int, input_map_size> swap_digits{};
};

// The first command of the table whose word begins `text` (ASCII case ignored). Commands
// with an argument need whitespace and one more character after the word.
[[nodiscard]] OwnerCommandLine match_command(std::string_view text);

// Carries out a matched command of the owner in its game.
void run_owner_command(SessionContext& session, Game& game, const OwnerCommandLine& line,
                       tick_ms now);

} // namespace zembrola
