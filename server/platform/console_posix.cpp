#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iconv.h>
#include <poll.h>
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

TimedWrite write_stdout_within(std::string_view bytes, std::uint32_t limit_ms) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const auto waited_ms = [&start] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    while (!bytes.empty()) {
        pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
        const long left = static_cast<long>(limit_ms) - waited_ms();
        const int ready = ::poll(&out, 1, static_cast<int>(left < 0 ? 0 : left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return TimedWrite::failed;
        if (ready == 0) return TimedWrite::timed_out;
        // Ready means a pipe or terminal has room for a small write at least, so a piece
        // this size never blocks in it.
        const ssize_t written =
            ::write(STDOUT_FILENO, bytes.data(), std::min<std::size_t>(bytes.size(), 512));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return TimedWrite::failed;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return TimedWrite::written;
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
    // A converter of its own per call: lines may come from more than one thread.
    const iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Most lines are ASCII with a little GBK, so twice the input is room enough, but one
    // byte may grow to three (0x80 is the euro sign): on E2BIG the room grows, and the rest
    // of the line, its line end included, is always converted.
    std::string out(gbk.size() * 2 + 4, '\0');
    char* in_at = const_cast<char*>(gbk.data());
    std::size_t in_left = gbk.size();
    std::size_t used = 0;
    while (in_left > 0) {
        char* out_at = out.data() + used;
        std::size_t out_left = out.size() - used;
        const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
        const int error = errno;
        used = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) {
            out.resize(out.size() + in_left * 3 + 4);
            continue;
        }
        if (error != EILSEQ && error != EINVAL) {
            // The converter gave up for a reason of its own: the rest goes out as it is.
            out.resize(used);
            out.append(in_at, in_left);
            used = out.size();
            break;
        }
        // Not GBK, or cut short: shown as '?', and the reading goes on after the byte.
        if (used == out.size()) out.resize(out.size() + in_left * 3 + 4);
        out[used++] = '?';
        ++in_at;
        --in_left;
    }
    iconv_close(converter);
    out.resize(used);
    return out;
}

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
    const iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // GBK never takes more bytes than UTF-8 for the same text.
    std::string out(utf8.size() + 4, '\0');
    char* in_at = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    std::size_t used = 0;
    while (in_left > 0) {
        char* out_at = out.data() + used;
        std::size_t out_left = out.size() - used;
        const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
        const int error = errno;
        used = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) {
            out.resize(out.size() + in_left * 2 + 4);
            continue;
        }
        // A character GBK lacks, or broken UTF-8: one '?' for the character, every byte of it
        // passed over.
        if (used == out.size()) out.resize(out.size() + in_left + 4);
        out[used++] = '?';
        std::size_t skip = 1;
        while (skip < in_left && (static_cast<unsigned char>(in_at[skip]) & 0xC0) == 0x80) ++skip;
        in_at += skip;
        in_left -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    out.resize(used);
    return out;
}

} // namespace platform

} // namespace zembrola
