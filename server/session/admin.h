// The commands a user logged in from an AdminAddress types on the partyline: kicks, bans
// of an address, the list of users and of bans, and announcements. Each answer goes to the
// admin alone as SERVER_MESSAGEs; every action is logged with the admin's name and address.
#pragma once

#include "session/session_context.h"

#include <string_view>

namespace zembrola {

[[nodiscard]] bool is_admin(const SessionContext& session, const User& user);

// Carries out the line when it begins with an admin command and `admin` is one; false (and
// nothing done) otherwise, and the line is then chat like any other.
[[nodiscard]] bool run_admin_command(SessionContext& session, User& admin, std::string_view text,
                                     tick_ms now);

} // namespace zembrola
