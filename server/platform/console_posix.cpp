#include "platform/console.h"

#include <cerrno>
#include <iconv.h>
#include <unistd.h>

namespace zembrola {

namespace platform {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool write_stdout(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    // A converter of its own per call: lines may come from more than one thread.
    const iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A GBK character takes two bytes and at most three in UTF-8; '?' takes one.
    out.resize(gbk.size() * 2 + 4);
    char* in_at = const_cast<char*>(gbk.data());
    std::size_t in_left = gbk.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL) break; // E2BIG cannot happen: room for all
        // Not GBK, or cut short: shown as '?', and the reading goes on after the byte.
        *out_at++ = '?';
        --out_left;
        ++in_at;
        --in_left;
    }
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

} // namespace platform

} // namespace zembrola
