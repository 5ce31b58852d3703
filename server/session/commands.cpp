/*
 * Recognises the slash commands of a game's owner and carries them out. match_command only reads
 * the text: it yields the command with its argument or swap digits, or none, which the chat
 * handler sends on as an ordinary line. run_owner_command then acts on the game. Neither asks who
 * typed the line, so the caller has to check first that it came from the owner. An argument out of
 * range changes nothing and gets no answer.
 */
#include "session/commands.h"

#include "base/ascii.h"
#include "base/format_text.h"
#include "session/catalogue.h"
#include "session/play.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace zembrola {

namespace {

constexpr int max_players_cap = 32;

struct CommandWord {
    // Must be in lower case: starts_with_word lowers only the typed text, so a capital here would
    // never match.
    std::string_view word;
    bool takes_argument;
    OwnerCommand command;
};

// Tried in this order; the first match wins.
constexpr std::array command_table{
    CommandWord{"/jiren", true, OwnerCommand::set_max_players},
    CommandWord{"/swap", true, OwnerCommand::swap_inputs},
    CommandWord{"/swapreset", false, OwnerCommand::reset_inputs},
    CommandWord{"/fei", true, OwnerCommand::ban_player},
    CommandWord{"/kick", true, OwnerCommand::kick_player},
    CommandWord{"/banreset", false, OwnerCommand::clear_bans},
    CommandWord{"/diaozhen", false, OwnerCommand::reset_lag},
    CommandWord{"/dzbgaos", false, OwnerCommand::report_lag},
    CommandWord{"/12345", false, OwnerCommand::start},
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_word(std::string_view text, std::string_view word) {
    // The size test comes first because std::equal reads as many characters of the text as the
    // word has.
    return text.size() >= word.size() &&
           std::equal(word.begin(), word.end(), text.begin(),
                      [](char w, char t) { return w == ascii_lower(t); });
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// An optional sign and decimal digits; saturates instead of overflowing.
int read_number(std::string_view text, std::size_t at) {
    at = skip_spaces(text, at);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // The cap after each digit keeps the next step far inside long long and the result inside int:
    // 99999999999 reads as 2147483647. Reading stops at the first other character, and no digits
    // at all give 0.
    long long value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

// One digit an entry, with or without spaces between: "21 3" gives 2, 1, 3 and then zeros, which
// swap_inputs skips.
std::array<int, input_map_size> read_swap_digits(std::string_view text, std::size_t at) {
    std::array<int, input_map_size> digits{};
    for (std::size_t entry = 0; entry < digits.size(); ++entry) {
        at = skip_spaces(text, at);
        if (at >= text.size() || !is_digit(text[at])) break;
        digits[entry] = text[at++] - '0';
    }
    return digits;
}

void reply(const Game& game, const std::string& text) { send_notice_to_game(game, text); }

// Player number n of the game, for the commands that must not touch the owner (number 1).
User* non_owner_player(const Game& game, int number) {
    // The index in game.players: number 1 gives 0, the owner, and an argument without digits reads
    // as 0 and gives -1; both are refused. With three players, 3 gives index 2 and 4 is refused.
    const long long k = static_cast<long long>(number) - 1;
    if (k <= 0 || k >= game.player_count()) return nullptr;
    return game.players[static_cast<std::size_t>(k)];
}

void set_max_players(SessionContext& session, Game& game, int wanted) {
    // The lower limit holds: 20 when max_users is 20, 32 when it is 100.
    const int cap = std::min(session.settings.max_users, max_players_cap);
    // The present maximum is refused too, which spares the game a broadcast that says nothing new.
    if (wanted < game.player_count() || wanted > cap || wanted == game.max_players) return;
    game.max_players = wanted;
    broadcast_game_status(session, game);
    reply(game, format_text(TXT_MAX_PLAYERS_CHANGED, wanted));
}

void swap_inputs(Game& game, const std::array<int, input_map_size>& digits) {
    for (std::size_t entry = 0; entry < digits.size(); ++entry) {
        const int v = digits[entry];
        // Only players 1 to 8 have an entry; a ninth player's number would not move down
        // when an earlier player leaves.
        if (v < 1 || v > static_cast<int>(input_map_size) || v > game.player_count()) continue;
        const User& player = *game.players[static_cast<std::size_t>(v - 1)];
        if (player.status != UserStatus::playing) continue;
        if (game.input_map[entry] == static_cast<std::uint32_t>(v)) continue;
        // Entries count from 0 and players from 1: "/swap 21" puts 2 in entry 0 and 1 in entry 1.
        game.input_map[entry] = static_cast<std::uint32_t>(v);
        reply(game,
              format_text(TXT_INPUT_SWAPPED, static_cast<int>(entry + 1), v, player.name.c_str()));
    }
}

void send_lag_report(const Game& game) {
    std::vector<LagReportEntry> entries;
    for (const User* player : game.players)
        entries.push_back(LagReportEntry{player->name, player->lag});
    for (const std::string& line : dropped_frame_report(entries))
        send_to_game(game, make_game_chat(TXT_LAG_REPORT_NAME, line));
}

} // namespace

OwnerCommandLine match_command(std::string_view text) {
    OwnerCommandLine line;
    for (const CommandWord& candidate : command_table) {
        if (!starts_with_word(text, candidate.word)) continue;
        const std::size_t after = candidate.word.size();
        // An argument needs a space and at least one character behind the word, so "/kick" alone
        // matches nothing. The same test lets "/swapreset" pass over "/swap": an r follows, not a
        // space, and the search goes on to the later row.
        if (candidate.takes_argument && (text.size() < after + 2 || !is_space(text[after])))
            continue;
        line.command = candidate.command;
        if (candidate.command == OwnerCommand::swap_inputs)
            line.swap_digits = read_swap_digits(text, after);
        else if (candidate.takes_argument)
            line.argument = read_number(text, after);
        return line;
    }
    return line;
}

void run_owner_command(SessionContext& session, Game& game, const OwnerCommandLine& line,
                       tick_ms now) {
    switch (line.command) {
    case OwnerCommand::none:
        return;
    case OwnerCommand::set_max_players:
        set_max_players(session, game, line.argument);
        return;
    case OwnerCommand::swap_inputs:
        swap_inputs(game, line.swap_digits);
        return;
    case OwnerCommand::reset_inputs:
        game.input_map.fill(0);
        reply(game, TXT_INPUTS_RESET);
        return;
    case OwnerCommand::ban_player:
        if (User* target = non_owner_player(game, line.argument)) {
            // Announced before leave_game, while the target is still among the players and the
            // typed number still points at them.
            reply(game, format_text(TXT_PLAYER_BANNED, line.argument, target->name.c_str()));
            ban_from_game(game.banned, target->address_key(), now);
            ++session.counters.bans[BanKind::game];
            leave_game(session, *target, now);
        }
        return;
    case OwnerCommand::kick_player:
        if (User* target = non_owner_player(game, line.argument))
            kick_from_game(session, game, *target, now);
        return;
    case OwnerCommand::clear_bans:
        // Empties this game's own list; an admin's bans and the automatic ones are kept apart from
        // it.
        game.banned.clear();
        reply(game, TXT_BANS_CLEARED);
        return;
    case OwnerCommand::reset_lag:
        for (User* player : game.players) lag_reset(player->lag);
        reply(game, TXT_LAG_RESET);
        return;
    case OwnerCommand::report_lag:
        send_lag_report(game);
        return;
    case OwnerCommand::start:
        start_game(session, game, now);
        return;
    }
}

} // namespace zembrola
