/*
 * Sets up a client session around its own socket, sends messages through it, and scans the user
 * list for counts and lookups. Pointers returned by a lookup stay owned by the list.
 */
#include "session/user.h"

#include "base/format_text.h"
#include "session/frame_rate.h"

#include <zembrola/texts.h>

#include <array>

namespace zembrola {

const char* conn_type_name(int conn_type) {
    static constexpr std::array<const char*, max_conn_type> names = {
        TXT_CONN_TYPE_1, TXT_CONN_TYPE_2, TXT_CONN_TYPE_3,
        TXT_CONN_TYPE_4, TXT_CONN_TYPE_5, TXT_CONN_TYPE_6};
    // The range check comes before the subtraction is used as an index: the lowest type reads
    // entry 0, and a type out of range gives an empty string.
    return is_conn_type(conn_type) ? names[static_cast<std::size_t>(conn_type - min_conn_type)]
                                   : "";
}

const char* user_status_word(UserStatus status) {
    switch (status) {
    case UserStatus::connecting:
        return TXT_STATUS_CONNECTING;
    case UserStatus::idle:
        return TXT_STATUS_IDLE;
    case UserStatus::playing:
        return TXT_STATUS_PLAYING;
    }
    return "";
}

// Members initialise in declaration order, so `socket` exists before `socket_failed` opens it.
User::User(SocketRegistry& registry, Log& log_to, std::uint32_t user_id, tick_ms now,
           const SocketOpener& open_socket)
    : id(user_id), socket(std::make_unique<BufferedUdp>(registry, log_to)), last_recv_at(now),
      socket_failed((open_socket ? open_socket(*socket) : socket->open(0)) != 0),
      log(log_to, format_text(TXT_LOG_SOURCE_SESSION, user_id)) {
    // This raw back pointer holds because a User can be neither copied nor moved.
    socket->owner = this;
    probe.waiting_since = now;
    probe.progress_at = now;
}

void send_to_user(User& user, const Message& message) { send_message(*user.socket, message); }

int count_logged_in(const UserList& users) {
    int count = 0;
    for (const auto& user : users)
        if (user->is_logged_in()) ++count;
    return count;
}

User* find_user_by_id(const UserList& users, std::uint32_t id) {
    for (const auto& user : users)
        if (user->id == id) return user.get();
    return nullptr;
}

} // namespace zembrola
