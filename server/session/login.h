// The login exchange: user information, the ping measurement with its probes, the two
// refusals, and what a newly accepted user is sent.
#pragma once

#include "session/session_context.h"

namespace zembrola {

void handle_user_info(SessionContext& session, User& user, Message& message, tick_ms now);
void handle_ping_reply(SessionContext& session, User& user, Message& message, tick_ms now);

// Packets of a client of type `conn_type` within the ping, plus one; at most 65535.
[[nodiscard]] int frame_delay_for(int conn_type, std::uint32_t ping_ms);

} // namespace zembrola
