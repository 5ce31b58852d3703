// Case folding for the words the server matches: configuration keys, HTTP header and
// query names, host names, owner commands. Only the 26 ASCII letters fold, whatever the
// locale, so a byte above 127 always stays itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace zembrola {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

} // namespace zembrola
