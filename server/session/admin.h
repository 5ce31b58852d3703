// The commands an admin types on the partyline: kicks, bans
// of an address, the list of users and of bans, and announcements. Each answer goes to the
// admin alone as SERVER_MESSAGEs; every action is logged with the admin's name and address.
#pragma once

#include "session/session_context.h"

#include <string_view>

namespace zembrola {

// An admin proved AdminPassword in this session with "/admin PASSWORD", from an address
// within AdminAddress when any is set. Without a password nobody is one: an address alone
// is what a forger who never reads an answer can claim.
[[nodiscard]] bool is_admin(const SessionContext& session, const User& user);

// A line beginning with "/admin" is a try at the password: answered to its sender alone,
// never relayed, and never logged with the password. True when the line was one.
[[nodiscard]] bool run_admin_login(SessionContext& session, User& user, std::string_view text,
                                   tick_ms now);

// The start-up line that says who may be an admin; a password too long to type is dropped.
void log_admin_setup(SessionContext& session);

// Carries out the line when it begins with an admin command and `admin` is one; false (and
// nothing done) otherwise, and the line is then chat like any other.
[[nodiscard]] bool run_admin_command(SessionContext& session, User& admin, std::string_view text,
                                     tick_ms now);

} // namespace zembrola
