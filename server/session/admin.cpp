/*
 * Turns a slash line typed by a logged-in user into an action on the session: proving the admin
 * password, ending sessions, banning addresses, listing, or speaking to all. Proof comes first: a
 * right password sets a flag on the user, and is_admin tests that flag, the password setting and
 * the address again for each command. run_admin_command matches the word, packs session, admin,
 * address and time into an AdminCall, and hands it to one function per command. Wrong passwords
 * are held back per address through the records in session.admin_waits. A caller has to offer a
 * line to run_admin_login before run_admin_command, which does not know "/admin" and would return
 * it as chat.
 */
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

// The order of the entries does not matter: the match is on whole words, so "/bans" is not taken
// for "/ban", as the 's' after it is no blank.
constexpr std::array admin_words{
    AdminWord{"/kick", AdminCommand::kick},   AdminWord{"/ban", AdminCommand::ban},
    AdminWord{"/unban", AdminCommand::unban}, AdminWord{"/bans", AdminCommand::bans},
    AdminWord{"/who", AdminCommand::who},     AdminWord{"/announce", AdminCommand::announce},
};

// Spelled out because std::isspace depends on the locale and is undefined for a negative char,
// which a byte above 127 can be.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result is a view into the caller's text, so it lives only as long as that does; text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// True when the line begins with `word` as a whole word (ASCII case ignored); `rest` is
// then what follows the one blank after it, untrimmed: a name may end in a blank.
bool begins_with_word(std::string_view text, std::string_view word, std::string_view& rest) {
    if (!starts_with_ignoring_case(text, word)) return false;
    // A line that ends right after the word passes too; only a further character that is no blank
    // refuses it.
    if (text.size() > word.size() && !is_space(text[word.size()])) return false;
    // The min keeps substr within the text: for "/who" alone the size is 4 and the word plus its
    // blank would be 5, so the cut is at 4 and rest is empty.
    rest = text.substr(std::min(text.size(), word.size() + 1));
    return true;
}

// The command whose whole word begins the line, and what follows it.
std::optional<AdminCommand> match_admin_word(std::string_view text, std::string_view& rest) {
    for (const AdminWord& candidate : admin_words)
        if (begins_with_word(text, candidate.word, rest)) return candidate.command;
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
    // The head takes one line, and when the list does not fit, the closing line takes another.
    // Were the limit 10, 9 entries would all be shown, while 12 would give the head, 8 entries and
    // a line saying 4 more.
    const std::size_t room = budget::admin_answer_lines - 1;
    const std::size_t shown = lines.size() <= room ? lines.size() : room - 1;
    for (std::size_t i = 0; i < shown; ++i) answer(admin, lines[i]);
    if (shown < lines.size())
        answer(admin,
               format_text(TXT_ADMIN_MORE, static_cast<unsigned long long>(lines.size() - shown)));
}

// Lives for one command and holds references, so it must not outlast the session or the admin. One
// `now` serves the whole command, so every session it ends gets the same time.
struct AdminCall {
    SessionContext& session;
    User& admin;
    std::string address; // the admin's
    tick_ms now;
};

// Names are compared exactly, case included, and several users may share one. Ended sessions can
// still be in the list until a later pass, so they are skipped here.
std::vector<User*> users_named(SessionContext& session, std::string_view name) {
    std::vector<User*> found;
    for (const auto& user : session.users)
        if (user->is_logged_in() && !user->ended && user->name == name) found.push_back(user.get());
    return found;
}

// "#12": the user of that id, or nothing with the reason told to the admin.
User* user_of_id(AdminCall& call, std::string_view word) {
    const std::string shown(word);
    const std::string_view digits = word.substr(1);
    std::uint32_t id = 0;
    // Nine digits at most keep the sum within 32 bits: 999999999 fits, while ten digits might not.
    // The caller has made sure that `word` holds the '#' and something after it.
    bool valid = !digits.empty() && digits.size() <= 9 &&
                 digits.find_first_not_of("0123456789") == std::string_view::npos;
    // An invalid word runs the loop over nothing and leaves id at 0, which is why the lookup tests
    // `valid` again and does not take user 0.
    for (const char c : valid ? digits : std::string_view{}) id = id * 10 + std::uint32_t(c - '0');
    User* user =
        valid && id < call.session.users_by_id.size() ? call.session.users_by_id[id] : nullptr;
    // A slot may be empty, or hold a session still logging in or already ended; the admin gets the
    // same answer for each of these.
    if (user == nullptr || !user->is_logged_in() || user->ended) {
        answer(call.admin, format_text(TXT_ADMIN_NO_ID, shown.c_str()));
        return nullptr;
    }
    return user;
}

// The one user of that name, or nothing with the reason told to the admin. The name is
// matched as typed; only when no name is so does the typed one lose its outer blanks.
User* only_user_named(AdminCall& call, std::string_view name) {
    std::vector<User*> found = users_named(call.session, name);
    // For "bob " a user whose name ends in that blank is found first; only without one is "bob"
    // looked for.
    if (found.empty() && trimmed(name) != name) found = users_named(call.session, trimmed(name));
    const std::string shown(name);
    if (found.empty()) {
        answer(call.admin, format_text(TXT_ADMIN_NO_USER, shown.c_str()));
        return nullptr;
    }
    // With several users of the name none is picked. The admin gets their ids and addresses, and
    // can repeat the command with "#" and an id.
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
    // Only marks the session as ended and leaves its record in session.users, so kick_address and
    // ban can call this while they walk that list.
    announce_departure(call.session, target, quit_text, call.now);
    target.ended = true;
    // The deadline is set by id, so the slot must still point at this very session; otherwise
    // another session's deadline would be moved.
    if (target.id < call.session.users_by_id.size() &&
        call.session.users_by_id[target.id] == &target)
        call.session.deadlines.schedule(target.id, call.now);
}

// Name and address are copied before the session ends, so the log line and the answer do not
// depend on what ending does to the record. The target may be the admin, whom neither a name nor
// an id spares.
void kick_one(AdminCall& call, User& target) {
    const std::string target_name = target.name;
    const std::string target_address = target.socket->peer.ip_text();
    end_by_admin(call, target, TXT_ADMIN_KICK_QUIT);
    ++call.session.counters.kicks[KickKind::admin];
    log_message(call.session.log, TXT_ADMIN_KICK_LOG, call.admin.name.c_str(), call.address.c_str(),
                target_name.c_str(), target_address.c_str());
    answer(call.admin, format_text(TXT_ADMIN_KICKED, target_name.c_str(), target_address.c_str()));
}

// Decides only how the word is read, not whether it is a valid address: "1.2" counts as one and is
// left to parse_address_key, while "123" has no dot and is taken as a name.
bool looks_like_address(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
           text.find('.') != std::string_view::npos;
}

// A lone "#" is treated as a name, so user_of_id always has at least one character after the sign.
bool looks_like_id(std::string_view text) { return text.size() > 1 && text.front() == '#'; }

// Every session from the address, logging in or logged in; the admin's own is spared.
void kick_address(AdminCall& call, std::string_view word) {
    const std::string shown(word);
    const auto ip = parse_address_key(word);
    if (!ip) return answer(call.admin, format_text(TXT_ADMIN_BAD_ADDRESS, shown.c_str()));
    int ended = 0;
    for (const auto& user : call.session.users) {
        // Skipping ended sessions keeps one from being announced and counted a second time.
        if (user->ended || user.get() == &call.admin || user->address_key() != *ip) continue;
        // A logged-in user gets the log line and answer of kick_one as well; a session still
        // logging in is ended and counted without them. Both add to the total reported below,
        // which may be 0.
        if (user->is_logged_in()) {
            kick_one(call, *user);
        } else {
            end_by_admin(call, *user, TXT_ADMIN_KICK_QUIT);
            ++call.session.counters.kicks[KickKind::admin];
        }
        ++ended;
    }
    log_message(call.session.log, TXT_ADMIN_KICK_ADDRESS_LOG, call.admin.name.c_str(),
                call.address.c_str(), shown.c_str(), ended);
    answer(call.admin, format_text(TXT_ADMIN_KICKED_ADDRESS, shown.c_str(), ended));
}

void kick(AdminCall& call, std::string_view target) {
    if (trimmed(target).empty()) return answer(call.admin, TXT_ADMIN_USAGE_KICK);
    const std::string_view word = trimmed(target);
    if (looks_like_address(word)) return kick_address(call, word);
    // An id is looked up by the trimmed word, but a name is passed on with its blanks, since they
    // may belong to it.
    User* user = looks_like_id(word) ? user_of_id(call, word) : only_user_named(call, target);
    if (user != nullptr) kick_one(call, *user);
}

// A minutes word: an optional sign and digits. Nothing when it is some other word.
bool is_number_word(std::string_view word) {
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// Expects a word that is_number_word has accepted, so it is not empty and has digits after any
// sign. Gives 1 to max_ban_minutes: "+090" gives 90, while "0" and "-5" give nothing.
std::optional<std::int64_t> minutes_of(std::string_view word) {
    if (word.front() == '-') return std::nullopt;
    if (word.front() == '+') word.remove_prefix(1);
    std::int64_t minutes = 0;
    for (const char c : word) {
        minutes = minutes * 10 + (c - '0');
        // Tested after each digit, so a long row of digits stops at the first value over the limit
        // and cannot overflow.
        if (minutes > max_ban_minutes) return std::nullopt;
    }
    if (minutes == 0) return std::nullopt;
    return minutes;
}

// Works in three steps: split off the minutes, turn the target into one address, then record the
// ban and end the sessions from it. Naming a user therefore bans the address, and everyone else on
// it goes too.
void ban(AdminCall& call, std::string_view rest) {
    if (trimmed(rest).empty()) return answer(call.admin, TXT_ADMIN_USAGE_BAN);
    // The last word is the minutes when it is a number; what comes before its blank names
    // the user, the id or the address.
    std::string_view target = rest;
    std::optional<std::int64_t> minutes;
    const std::size_t last_space =
        trimmed(rest).empty() ? std::string_view::npos : rest.find_last_of(" \t\n\v\f\r");
    // For "bob 30" the last blank is at 3, so the target is "bob" and the minutes are 30. For "bob
    // " the word after the blank is empty, hence no number, and the target keeps its blank. A lone
    // "30" has no blank before it and is a name.
    if (last_space != std::string_view::npos && is_number_word(rest.substr(last_space + 1))) {
        const std::string_view word = rest.substr(last_space + 1);
        target = rest.substr(0, last_space);
        // A number out of range is refused with a message, not taken as the end of a name.
        minutes = minutes_of(word);
        if (!minutes)
            return answer(call.admin, format_text(TXT_ADMIN_BAD_MINUTES,
                                                  static_cast<long long>(max_ban_minutes)));
    }
    // Needed again after the split: a blank followed by "30" passes the first test but leaves no
    // target.
    if (trimmed(target).empty()) return answer(call.admin, TXT_ADMIN_USAGE_BAN);
    std::uint32_t ip = 0;
    const std::string_view word = trimmed(target);
    const std::string first_word(word.substr(0, word.find_first_of(" \t")));
    if (looks_like_address(first_word)) {
        if (first_word.size() != word.size()) return answer(call.admin, TXT_ADMIN_USAGE_BAN);
        const auto key = parse_address_key(first_word);
        if (!key) return answer(call.admin, format_text(TXT_ADMIN_BAD_ADDRESS, first_word.c_str()));
        ip = *key;
    } else {
        const User* user =
            looks_like_id(word) ? user_of_id(call, word) : only_user_named(call, target);
        if (user == nullptr) return;
        ip = user->address_key();
    }
    const std::string shown = address_text(ip);
    // The loop below does not spare the admin, so this test is what keeps the command from ending
    // the admin's own session. It comes before the ban is recorded.
    if (ip == call.admin.address_key())
        return answer(call.admin, format_text(TXT_ADMIN_BAN_OWN, shown.c_str()));
    // Counted in calendar seconds, not ticks; 0 stands for a ban without end. 90 minutes add 5400
    // seconds.
    const std::int64_t until_s =
        minutes ? call.session.clock.calendar_seconds() + *minutes * 60 : 0;
    // The ban is recorded before any session is ended, so when there is no room for it nobody is
    // thrown out.
    if (!ban_by_hand(call.session, ip, until_s))
        return answer(call.admin,
                      format_text(TXT_ADMIN_BANS_FULL, static_cast<int>(budget::bans_kept)));
    ++call.session.counters.bans[BanKind::admin];
    int ended = 0;
    for (const auto& user : call.session.users) {
        // There is no test for being logged in: sessions still logging in from the address end as
        // well.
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

// Gets its text already trimmed, so any blank left inside means more than one word. Only an
// address is accepted here, not a name or an id.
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
            // An empty entry keeps lines.size() right for the count of those left out. answer_list
            // shows fewer than admin_answer_lines entries, so these are never sent.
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

// Lists logged-in sessions only, the admin included. The head takes its number from lines.size(),
// so the empty entries count there too.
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

// With no ranges set, every address passes. The key is turned to host order first, as the ranges
// hold the first octet in the top byte.
bool from_admin_range(const SessionContext& session, std::uint32_t ip_key) {
    const auto& ranges = session.settings.admin_addresses;
    const std::uint32_t address = host_order(ip_key);
    return ranges.empty() ||
           std::any_of(ranges.begin(), ranges.end(),
                       [address](const AddressRange& range) { return range.contains(address); });
}

// Every byte of the typed text is compared whatever the stored one holds, so the answer's
// timing tells nothing about how much of the password was right.
bool same_secret(std::string_view typed, std::string_view secret) {
    // The lengths must be compared apart from the bytes: "abab" typed against "ab" differs in no
    // byte below, because the index wraps round, and only this bit refuses it.
    unsigned difference = typed.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char expected = secret.empty() ? '\0' : secret[i % secret.size()];
        // Differences are gathered with |= and never cleared, so the loop has no early way out and
        // its length depends on the typed text alone.
        difference |= static_cast<unsigned char>(typed[i] ^ expected);
    }
    return difference == 0 && !secret.empty();
}

using AdminWait = SessionContext::AdminWait;

// An address has at most one record, as record_wrong_try looks here before it adds one. Use the
// pointer before records are added or removed.
AdminWait* wait_of(SessionContext& session, std::uint32_t ip) {
    for (AdminWait& wait : session.admin_waits)
        if (wait.ip == ip) return &wait;
    return nullptr;
}

// Milliseconds still to wait; 0 once the wait is over.
tick_ms wait_left(const AdminWait& wait, tick_ms now) {
    // With wait_from 1000, wait_ms 4000 and now 3500, 2500 have passed and 1500 are left.
    const tick_ms waited = now - wait.wait_from;
    return waited >= wait.wait_ms ? 0 : wait.wait_ms - waited;
}

// The record of a wrong try from `ip`; a full table gives up the address whose wait ended
// longest ago (or ends soonest).
AdminWait& record_wrong_try(SessionContext& session, std::uint32_t ip, tick_ms now) {
    AdminWait* wait = wait_of(session, ip);
    if (wait == nullptr) {
        auto& waits = session.admin_waits;
        if (waits.size() < budget::admin_try_addresses) {
            wait = &waits.emplace_back();
        } else {
            // Every wait that is over counts as 0 left, and among equals the first in the table is
            // taken. The record is cleared, so the new address starts with no wrong tries.
            wait = &*std::min_element(waits.begin(), waits.end(),
                                      [now](const AdminWait& a, const AdminWait& b) {
                                          return wait_left(a, now) < wait_left(b, now);
                                      });
            *wait = {};
        }
        wait->ip = ip;
    }
    ++wait->wrong_tries;
    // The wait doubles with each wrong try: the first waits admin_wait_first_ms, the fourth eight
    // times that. The loop stops once the maximum is reached, so many tries cannot overflow the
    // value, and the min below cuts off what the last doubling overshot.
    std::uint64_t wait_ms = budget::admin_wait_first_ms;
    for (std::uint32_t i = 1; i < wait->wrong_tries && wait_ms < budget::admin_wait_max_ms; ++i)
        wait_ms *= 2;
    wait->wait_ms =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(wait_ms, budget::admin_wait_max_ms));
    // The wait starts afresh from this try. The number of tries outlives the wait: it goes only
    // when the password is proven or the record is given to another address.
    wait->wait_from = now;
    return *wait;
}

unsigned seconds_left(const AdminWait& wait, tick_ms now) {
    // Rounds up, so the admin is not told 0 while a wait is running: 1 ms gives 1 second, 1500 ms
    // give 2. The sum is done in 64 bits so that adding 999 cannot wrap.
    return static_cast<unsigned>((std::uint64_t{wait_left(wait, now)} + 999) / 1000);
}

void prove_admin(SessionContext& session, User& user, std::string_view password, tick_ms now) {
    const Settings& settings = session.settings;
    const std::string address =
        user.socket->peer.ip_text() + ':' + std::to_string(user.socket->peer.port);
    // No password set and an address out of range give the same answer, before the typed password
    // is looked at.
    if (settings.admin_password.empty() || !from_admin_range(session, user.address_key())) {
        log_message(user.log, TXT_ADMIN_UNAVAILABLE_LOG, user.name.c_str(), address.c_str());
        return answer(user, TXT_ADMIN_UNAVAILABLE);
    }
    if (password.empty()) return answer(user, TXT_ADMIN_USAGE_ADMIN);
    const std::uint32_t ip = user.address_key();
    // Tested before the password is compared: during a wait even the right one is refused, and the
    // try neither counts nor lengthens the wait. The wait belongs to the address, so it holds for
    // every session from there.
    if (const AdminWait* wait = wait_of(session, ip); wait != nullptr && wait_left(*wait, now) > 0)
        return answer(user, format_text(TXT_ADMIN_WAIT, seconds_left(*wait, now)));
    if (!same_secret(password, settings.admin_password)) {
        const AdminWait& wait = record_wrong_try(session, ip, now);
        log_message(user.log, TXT_ADMIN_WRONG_LOG, user.name.c_str(), address.c_str(),
                    wait.wrong_tries, seconds_left(wait, now));
        return answer(user, format_text(TXT_ADMIN_WRONG, seconds_left(wait, now)));
    }
    // Success forgets the wrong tries of the address. The last record fills the gap, since lookups
    // go by address and not by position.
    if (AdminWait* wait = wait_of(session, ip)) {
        *wait = session.admin_waits.back();
        session.admin_waits.pop_back();
    }
    user.admin = true;
    log_message(session.log, TXT_ADMIN_PROVEN_LOG, user.name.c_str(), address.c_str());
    answer(user, TXT_ADMIN_PROVEN);
}

} // namespace

// The flag alone is not enough: the password and range settings are read each time, so a change to
// them takes effect at the next command.
bool is_admin(const SessionContext& session, const User& user) {
    return user.admin && user.is_logged_in() && !session.settings.admin_password.empty() &&
           from_admin_range(session, user.address_key());
}

// Returns true even for a user not yet logged in, without trying the password, so the caller does
// not treat the line as chat. The password is taken untrimmed: a second blank after "/admin" is
// part of it.
bool run_admin_login(SessionContext& session, User& user, std::string_view text, tick_ms now) {
    std::string_view rest;
    if (!begins_with_word(text, "/admin", rest)) return false;
    if (user.is_logged_in()) prove_admin(session, user, rest, now);
    return true;
}

void log_admin_setup(SessionContext& session) {
    Settings& settings = session.settings;
    // "/admin " and the password must fit in one chat line.
    constexpr std::size_t longest = budget::chat_text_size - 1 - sizeof "/admin";
    // sizeof "/admin" is 7, six characters and a zero that here stands for the blank, so the limit
    // is chat_text_size - 8. Clearing the password turns the commands off, and has to come before
    // the test for an empty one so that this is logged as well.
    if (settings.admin_password.size() > longest) {
        log_message(session.log, TXT_ADMIN_PASSWORD_TOO_LONG, static_cast<int>(longest));
        settings.admin_password.clear();
    }
    if (settings.admin_password.empty()) {
        log_message(session.log,
                    settings.admin_addresses.empty() ? TXT_ADMIN_OFF : TXT_ADMIN_OFF_NO_PASSWORD);
        return;
    }
    if (settings.admin_addresses.empty()) {
        log_message(session.log, TXT_ADMIN_ON_ANYWHERE);
        return;
    }
    std::string ranges;
    for (const AddressRange& range : settings.admin_addresses) {
        if (!ranges.empty()) ranges += ", ";
        ranges += format_text("%u.%u.%u.%u/%d", range.address >> 24, (range.address >> 16) & 0xFF,
                              (range.address >> 8) & 0xFF, range.address & 0xFF, range.prefix);
    }
    log_message(session.log, TXT_ADMIN_ON_FROM, ranges.c_str());
}

// True means the line was used up, even when the command only got a usage or error answer, so a
// mistyped target does not reach the chat.
bool run_admin_command(SessionContext& session, User& admin, std::string_view text, tick_ms now) {
    if (!text.starts_with('/') || !is_admin(session, admin)) return false;
    std::string_view rest;
    const std::optional<AdminCommand> command = match_admin_word(text, rest);
    if (!command) return false;
    AdminCall call{session, admin, admin.socket->peer.ip_text(), now};
    // Logged before the command runs, so the line is on record whatever comes of it.
    log_message(session.log, TXT_ADMIN_COMMAND_LOG, admin.name.c_str(), call.address.c_str(),
                std::string(text).c_str());
    // kick and ban get the text with its blanks, since a user name may end in one; the other
    // commands take it trimmed.
    const std::string_view raw_rest = rest;
    rest = trimmed(rest);
    switch (*command) {
    case AdminCommand::kick:
        kick(call, raw_rest);
        break;
    case AdminCommand::ban:
        ban(call, raw_rest);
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
