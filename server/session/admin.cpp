#include "session/admin.h"

#include "base/ascii.h"
#include "base/budgets.h"
#include "base/format_text.h"
#include "session/catalogue.h"
#include "session/service.h"

#include <zembrola/texts.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zembrola {

namespace {

enum class AdminCommand { kick, ban, unban, bans, who, announce };

struct AdminWord {
    std::string_view word;
    AdminCommand command;
};

constexpr std::array admin_words{
    AdminWord{"/kick", AdminCommand::kick},   AdminWord{"/ban", AdminCommand::ban},
    AdminWord{"/unban", AdminCommand::unban}, AdminWord{"/bans", AdminCommand::bans},
    AdminWord{"/who", AdminCommand::who},     AdminWord{"/announce", AdminCommand::announce},
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The command whose whole word begins the line (ASCII case ignored), and what follows it.
std::optional<AdminCommand> match_admin_word(std::string_view text, std::string_view& rest) {
    for (const AdminWord& candidate : admin_words) {
        const std::string_view word = candidate.word;
        if (!starts_with_ignoring_case(text, word)) continue;
        if (text.size() > word.size() && !is_space(text[word.size()])) continue;
        rest = trimmed(text.substr(word.size()));
        return candidate.command;
    }
    return std::nullopt;
}

// One answer line; a longer one is cut to what a chat line may carry.
void answer(User& admin, std::string line) {
    if (line.size() >= budget::chat_text_size) line.resize(budget::chat_text_size - 1);
    send_to_user(admin, make_server_message(line));
}

// A head line and the list under it, within budget::admin_answer_lines in all: a longer
// list ends with a line that says how many were left out.
void answer_list(User& admin, std::string head, const std::vector<std::string>& lines) {
    answer(admin, std::move(head));
    const std::size_t room = budget::admin_answer_lines - 1;
    const std::size_t shown = lines.size() <= room ? lines.size() : room - 1;
    for (std::size_t i = 0; i < shown; ++i) answer(admin, lines[i]);
    if (shown < lines.size())
        answer(admin,
               format_text(TXT_ADMIN_MORE, static_cast<unsigned long long>(lines.size() - shown)));
}

struct AdminCall {
    SessionContext& session;
    User& admin;
    std::string address; // the admin's
    tick_ms now;
};

std::vector<User*> users_named(SessionContext& session, std::string_view name) {
    std::vector<User*> found;
    for (const auto& user : session.users)
        if (user->is_logged_in() && !user->ended && user->name == name) found.push_back(user.get());
    return found;
}

// The one user of that name, or nothing with the reason told to the admin.
User* only_user_named(AdminCall& call, std::string_view name) {
    const std::vector<User*> found = users_named(call.session, name);
    const std::string shown(name);
    if (found.empty()) {
        answer(call.admin, format_text(TXT_ADMIN_NO_USER, shown.c_str()));
        return nullptr;
    }
    if (found.size() == 1) return found.front();
    std::vector<std::string> lines;
    for (const User* user : found)
        lines.push_back(
            format_text(TXT_ADMIN_USER_ADDRESS, user->id, user->socket->peer.ip_text().c_str()));
    answer_list(call.admin,
                format_text(TXT_ADMIN_SEVERAL_USERS, static_cast<int>(found.size()), shown.c_str()),
                lines);
    return nullptr;
}

// Ends another session (or the admin's own) outside its own service step: it goes in the
// next pass, which follows at once.
void end_by_admin(AdminCall& call, User& target, std::string_view quit_text) {
    announce_departure(call.session, target, quit_text, call.now);
    target.ended = true;
    if (target.id < call.session.users_by_id.size() &&
        call.session.users_by_id[target.id] == &target)
        call.session.deadlines.schedule(target.id, call.now);
}

void kick(AdminCall& call, std::string_view name) {
    if (name.empty()) return answer(call.admin, TXT_ADMIN_USAGE_KICK);
    User* target = only_user_named(call, name);
    if (target == nullptr) return;
    const std::string target_name = target->name;
    const std::string target_address = target->socket->peer.ip_text();
    end_by_admin(call, *target, TXT_ADMIN_KICK_QUIT);
    ++call.session.counters.kicks[KickKind::admin];
    log_message(call.session.log, TXT_ADMIN_KICK_LOG, call.admin.name.c_str(), call.address.c_str(),
                target_name.c_str(), target_address.c_str());
    answer(call.admin, format_text(TXT_ADMIN_KICKED, target_name.c_str(), target_address.c_str()));
}

bool looks_like_address(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
           text.find('.') != std::string_view::npos;
}

// A minutes word: an optional sign and digits. Nothing when it is some other word.
bool is_number_word(std::string_view word) {
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::int64_t> minutes_of(std::string_view word) {
    if (word.front() == '-') return std::nullopt;
    if (word.front() == '+') word.remove_prefix(1);
    std::int64_t minutes = 0;
    for (const char c : word) {
        minutes = minutes * 10 + (c - '0');
        if (minutes > max_ban_minutes) return std::nullopt;
    }
    if (minutes == 0) return std::nullopt;
    return minutes;
}

void ban(AdminCall& call, std::string_view rest) {
    if (rest.empty()) return answer(call.admin, TXT_ADMIN_USAGE_BAN);
    // The last word is the minutes when it is a number; the rest names the user or address.
    std::string_view target = rest;
    std::optional<std::int64_t> minutes;
    const std::size_t last_space = rest.find_last_of(" \t\n\v\f\r");
    if (last_space != std::string_view::npos && is_number_word(rest.substr(last_space + 1))) {
        const std::string_view word = rest.substr(last_space + 1);
        target = trimmed(rest.substr(0, last_space));
        minutes = minutes_of(word);
        if (!minutes)
            return answer(call.admin, format_text(TXT_ADMIN_BAD_MINUTES,
                                                  static_cast<long long>(max_ban_minutes)));
    }
    std::uint32_t ip = 0;
    const std::string first_word(target.substr(0, target.find_first_of(" \t")));
    if (looks_like_address(first_word)) {
        if (first_word.size() != target.size()) return answer(call.admin, TXT_ADMIN_USAGE_BAN);
        const auto key = parse_address_key(first_word);
        if (!key) return answer(call.admin, format_text(TXT_ADMIN_BAD_ADDRESS, first_word.c_str()));
        ip = *key;
    } else {
        const User* user = only_user_named(call, target);
        if (user == nullptr) return;
        ip = user->address_key();
    }
    const std::string shown = address_text(ip);
    if (ip == call.admin.address_key())
        return answer(call.admin, format_text(TXT_ADMIN_BAN_OWN, shown.c_str()));
    const std::int64_t until_s =
        minutes ? call.session.clock.calendar_seconds() + *minutes * 60 : 0;
    if (!ban_by_hand(call.session, ip, until_s))
        return answer(call.admin,
                      format_text(TXT_ADMIN_BANS_FULL, static_cast<int>(budget::bans_kept)));
    ++call.session.counters.bans[BanKind::admin];
    int ended = 0;
    for (const auto& user : call.session.users) {
        if (user->ended || user->address_key() != ip) continue;
        end_by_admin(call, *user, TXT_ADMIN_BAN_QUIT);
        ++ended;
    }
    const std::string until =
        until_s == 0 ? std::string(TXT_ADMIN_FOREVER) : format_ban_time(until_s);
    log_message(call.session.log, TXT_ADMIN_BAN_LOG, call.admin.name.c_str(), call.address.c_str(),
                shown.c_str(), until.c_str(), ended);
    answer(call.admin, format_text(TXT_ADMIN_BANNED, shown.c_str(), until.c_str(), ended));
}

void unban(AdminCall& call, std::string_view rest) {
    if (rest.empty() || rest.find_first_of(" \t\n\v\f\r") != std::string_view::npos)
        return answer(call.admin, TXT_ADMIN_USAGE_UNBAN);
    const std::string shown(rest);
    const auto ip = parse_address_key(rest);
    if (!ip) return answer(call.admin, format_text(TXT_ADMIN_BAD_ADDRESS, shown.c_str()));
    if (!lift_ban(call.session, *ip, call.now))
        return answer(call.admin, format_text(TXT_ADMIN_NOT_BANNED, shown.c_str()));
    log_message(call.session.log, TXT_ADMIN_UNBAN_LOG, call.admin.name.c_str(),
                call.address.c_str(), shown.c_str());
    answer(call.admin, format_text(TXT_ADMIN_UNBANNED, shown.c_str()));
}

void list_bans(AdminCall& call) {
    std::size_t left_out = 0;
    const std::vector<BanEntry> bans = bans_in_force(call.session, &left_out);
    std::vector<std::string> lines;
    for (const BanEntry& ban : bans) {
        // Not more lines than an answer shows: the rest are only counted.
        if (lines.size() >= budget::admin_answer_lines) {
            lines.emplace_back();
            continue;
        }
        const std::string until =
            ban.until_s == 0 ? std::string(TXT_ADMIN_FOREVER) : format_ban_time(ban.until_s);
        lines.push_back(
            ban.automatic
                ? format_text(TXT_ADMIN_BAN_AUTO, address_text(ban.ip).c_str(), until.c_str(),
                              ban.offences, ban.temp_bans)
                : format_text(TXT_ADMIN_BAN_MANUAL, address_text(ban.ip).c_str(), until.c_str()));
    }
    answer_list(
        call.admin,
        format_text(TXT_ADMIN_BANS_HEAD, static_cast<unsigned long long>(bans.size() + left_out)),
        lines);
}

void who(AdminCall& call) {
    std::vector<std::string> lines;
    for (const auto& user : call.session.users) {
        if (!user->is_logged_in() || user->ended) continue;
        // Not more lines than an answer shows: the rest are only counted.
        if (lines.size() >= budget::admin_answer_lines) {
            lines.emplace_back();
            continue;
        }
        const std::string game =
            user->game == nullptr
                ? std::string("-")
                : format_text(TXT_ADMIN_WHO_GAME, user->game->id, user->game->name.c_str());
        lines.push_back(format_text(TXT_ADMIN_WHO_LINE, user->id, user->name.c_str(),
                                    user->socket->peer.ip_text().c_str(), user->ping_ms,
                                    game.c_str()));
    }
    answer_list(call.admin, format_text(TXT_ADMIN_WHO_HEAD, static_cast<int>(lines.size())), lines);
}

void announce(AdminCall& call, std::string_view text) {
    if (text.empty()) return answer(call.admin, TXT_ADMIN_USAGE_ANNOUNCE);
    const std::string line(text);
    send_to_all(call.session, make_server_message(line));
    log_message(call.session.log, TXT_ADMIN_ANNOUNCE_LOG, call.admin.name.c_str(),
                call.address.c_str(), line.c_str());
}

} // namespace

bool is_admin(const SessionContext& session, const User& user) {
    if (!user.is_logged_in()) return false;
    const std::uint32_t address = host_order(user.address_key());
    return std::any_of(session.settings.admin_addresses.begin(),
                       session.settings.admin_addresses.end(),
                       [address](const AddressRange& range) { return range.contains(address); });
}

bool run_admin_command(SessionContext& session, User& admin, std::string_view text, tick_ms now) {
    if (!text.starts_with('/') || !is_admin(session, admin)) return false;
    std::string_view rest;
    const std::optional<AdminCommand> command = match_admin_word(text, rest);
    if (!command) return false;
    AdminCall call{session, admin, admin.socket->peer.ip_text(), now};
    log_message(session.log, TXT_ADMIN_COMMAND_LOG, admin.name.c_str(), call.address.c_str(),
                std::string(text).c_str());
    switch (*command) {
    case AdminCommand::kick:
        kick(call, rest);
        break;
    case AdminCommand::ban:
        ban(call, rest);
        break;
    case AdminCommand::unban:
        unban(call, rest);
        break;
    case AdminCommand::bans:
        if (!rest.empty())
            answer(admin, TXT_ADMIN_USAGE_BANS);
        else
            list_bans(call);
        break;
    case AdminCommand::who:
        if (!rest.empty())
            answer(admin, TXT_ADMIN_USAGE_WHO);
        else
            who(call);
        break;
    case AdminCommand::announce:
        announce(call, rest);
        break;
    }
    return true;
}

} // namespace zembrola
