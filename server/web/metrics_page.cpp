/*
 * Builds the metrics text by appending to one growing string, so output order is call order: a
 * family's header has to be written before its samples. A histogram writes its own header and all
 * its lines in one call.
 */
#include "web/metrics_page.h"

namespace zembrola {

std::string decimal_text(std::uint64_t value, int decimals) {
    std::string digits = std::to_string(value);
    const auto places = static_cast<std::size_t>(decimals);
    // Pads so that at least one digit stands before the point: (5, 3) becomes "0005" and ends as
    // "0.005". `decimals` must not be negative.
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - places);
    std::string fraction = digits.substr(digits.size() - places);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? whole : whole + "." + fraction;
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::sample(std::string_view name, std::uint64_t value, std::string_view labels) {
    text_.append(name);
    if (!labels.empty()) text_.append("{").append(labels).append("}");
    text_.append(" ").append(std::to_string(value)).append("\n");
}

void MetricsText::histogram(std::string_view name, std::string_view help,
                            const CountHistogram& histogram, int decimals) {
    family(name, "histogram", help);
    const std::string bucket = std::string(name) + "_bucket";
    // Buckets are cumulative on the page: each counts everything at or below its bound.
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < histogram.bounds().size(); ++i) {
        // Bucket counts of 2, 3 and 1 come out as 2, 5 and 6.
        below += histogram.in_bucket(i);
        text_.append(bucket)
            .append("{le=\"")
            .append(decimal_text(histogram.bounds()[i], decimals))
            .append("\"} ")
            .append(std::to_string(below))
            .append("\n");
    }
    // Taken from count(), as the _count line is, because the format requires the two to agree.
    text_.append(bucket).append("{le=\"+Inf\"} ").append(std::to_string(histogram.count()));
    text_.append("\n");
    // The sum is scaled like the bounds, so both are in the unit the name states; counts stay
    // whole.
    text_.append(name).append("_sum ").append(decimal_text(histogram.sum(), decimals));
    text_.append("\n");
    sample(std::string(name) + "_count", histogram.count());
}

} // namespace zembrola
