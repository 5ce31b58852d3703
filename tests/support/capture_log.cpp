/*
 * Recovers the bare message texts from the raw writes, so that a test can compare whole messages.
 */
#include "support/capture_log.h"

#include <algorithm>

namespace zembrola::test_support {

std::vector<std::string> CaptureLog::messages() const {
    std::vector<std::string> out;
    for (std::string line : writes) {
        const auto stamp_end = line.find("> ");
        // Only a "> " first found at index 23 ends a stamp; then 25 characters go. Anywhere else
        // it belongs to the message.
        if (stamp_end != std::string::npos && stamp_end == 23) line.erase(0, stamp_end + 2);
        if (line.size() >= 2 && line.ends_with("\r\n")) line.resize(line.size() - 2);
        out.push_back(line);
    }
    return out;
}

bool CaptureLog::contains(std::string_view message) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

} // namespace zembrola::test_support
