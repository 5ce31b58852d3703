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
    return is_conn_type(conn_type) ? names[static_cast<std::size_t>(conn_type - min_conn_type)]
                                   : "";
}

const char* user_status_word(user_status status) {
    switch (status) {
    case user_status::connecting:
        return TXT_STATUS_CONNECTING;
    case user_status::idle:
        return TXT_STATUS_IDLE;
    case user_status::playing:
        return TXT_STATUS_PLAYING;
    }
    return "";
}

ZEMBROLA_USER::ZEMBROLA_USER(ZEMBROLA_SOCKET_REGISTRY& registry, ZEMBROLA_LOG& log_to,
                             std::uint32_t user_id, tick_ms now, const SOCKET_OPENER& open_socket)
    : id(user_id), socket(std::make_unique<ZEMBROLA_BUFFERED_UDP>(registry, log_to)),
      last_recv_at(now), socket_failed((open_socket ? open_socket(*socket) : socket->open(0)) != 0),
      log(log_to, format_text(TXT_LOG_SOURCE_SESSION, user_id)) {
    socket->owner = this;
    probe.waiting_since = now;
    probe.progress_at = now;
}

void send_to_user(ZEMBROLA_USER& user, const ZEMBROLA_MESSAGE& message) {
    send_message(*user.socket, message);
}

int count_logged_in(const USER_LIST& users) {
    int count = 0;
    for (const auto& user : users)
        if (user->is_logged_in()) ++count;
    return count;
}

ZEMBROLA_USER* find_user_by_id(const USER_LIST& users, std::uint32_t id) {
    for (const auto& user : users)
        if (user->id == id) return user.get();
    return nullptr;
}

} // namespace zembrola
