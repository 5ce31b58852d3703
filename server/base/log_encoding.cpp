/*
 * Picks the log's encoding from the setting, the kind of output and the locale, in that order,
 * with GBK when none of them decides.
 */
#include "base/log_encoding.h"

#include "base/ascii.h"

namespace zembrola {

namespace {

// "ll_CC.UTF-8", "C.utf8", "en_US.UTF-8@euro": the codeset follows the dot.
bool locale_says_utf8(std::string_view locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view codeset = locale.substr(dot + 1);
    // Without an '@', find gives npos and the whole codeset stays; "UTF-8@euro" becomes "UTF-8".
    codeset = codeset.substr(0, codeset.find('@'));
    return equals_ignoring_case(codeset, "UTF-8") || equals_ignoring_case(codeset, "utf8");
}

} // namespace

std::optional<LogEncoding> parse_log_encoding(std::string_view text) {
    if (equals_ignoring_case(text, "utf-8") || equals_ignoring_case(text, "utf8"))
        return LogEncoding::utf8;
    if (equals_ignoring_case(text, "gbk")) return LogEncoding::gbk;
    return std::nullopt;
}

LogEncoding choose_log_encoding(const LogEncodingSurroundings& surroundings) {
    // A setting that names no known encoding falls through as if it were not set.
    if (surroundings.setting != nullptr)
        if (const auto chosen = parse_log_encoding(surroundings.setting)) return *chosen;
    if (!surroundings.stdout_is_terminal) return LogEncoding::gbk;
    // The first non-empty variable decides alone: LC_ALL "C" gives GBK even when LANG is
    // "en_US.UTF-8".
    for (const char* locale : {surroundings.lc_all, surroundings.lc_ctype, surroundings.lang})
        if (locale != nullptr && *locale != '\0')
            return locale_says_utf8(locale) ? LogEncoding::utf8 : LogEncoding::gbk;
    return LogEncoding::gbk;
}

} // namespace zembrola
