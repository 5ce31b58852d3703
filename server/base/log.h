// The server's log: time-stamped GBK lines on standard output, one write and a flush
// per line. Outside text (names, chat) must only ever be a %s value, never the format;
// its control bytes are shown escaped, so it can never start a line of its own.
#pragma once

#include "base/clock.h"
#include "base/log_encoding.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace zembrola {

class ZEMBROLA_LOG {
public:
    explicit ZEMBROLA_LOG(const ZEMBROLA_CLOCK& clock) : clock_(clock) {}
    virtual ~ZEMBROLA_LOG() = default;
    ZEMBROLA_LOG(const ZEMBROLA_LOG&) = delete;
    ZEMBROLA_LOG& operator=(const ZEMBROLA_LOG&) = delete;

    // Writes bytes exactly as given (a whole line, or the banner).
    virtual void write(std::string_view bytes) = 0;
    const ZEMBROLA_CLOCK& clock() const { return clock_; }

private:
    const ZEMBROLA_CLOCK& clock_;
};

class ZEMBROLA_STDOUT_LOG final : public ZEMBROLA_LOG {
public:
    explicit ZEMBROLA_STDOUT_LOG(const ZEMBROLA_CLOCK& clock,
                                 LOG_ENCODING encoding = LOG_ENCODING::gbk)
        : ZEMBROLA_LOG(clock), encoding_(encoding) {}
    // Converts to the chosen encoding on the way out; everything before stays GBK.
    void write(std::string_view bytes) override;

private:
    LOG_ENCODING encoding_;
};

void log_message(ZEMBROLA_LOG& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends `text` with every control byte (below 0x20, and 0x7F) shown as \xNN. No GBK
// character uses those bytes, so names and chat stay readable.
void append_log_escaped(std::string& out, std::string_view text);

// The line as written: "dd/mm/yyyy-hh:mm:ss:mmm> " + expanded format + "\r\n", with the
// control bytes of the expansion escaped, save the line breaks that end the format.
std::string format_log_line(const platform::local_time& when, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

} // namespace zembrola
