// The text a monitoring system scrapes: each family's HELP and TYPE lines, then its samples,
// one a line. Names, label values and help texts are the caller's own fixed words; no
// outside text ever reaches this page, so nothing in it needs escaping.
#pragma once

#include "base/counters.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zembrola {

class MetricsText {
public:
    // `type` is "counter", "gauge" or "histogram"; samples of the family follow.
    void family(std::string_view name, std::string_view type, std::string_view help);
    // `labels` is empty or the inside of the braces, such as `kind="flood"`.
    void sample(std::string_view name, std::uint64_t value, std::string_view labels = {});
    // A whole histogram family whose observations were counted in units of 10^-decimals of
    // the unit the name states (6 for microseconds shown as seconds).
    void histogram(std::string_view name, std::string_view help, const CountHistogram& histogram,
                   int decimals);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// `value` / 10^decimals written exactly, without trailing zeros: (1500, 3) gives "1.5".
std::string decimal_text(std::uint64_t value, int decimals);

} // namespace zembrola
