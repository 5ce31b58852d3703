// A log that keeps what it was given, for assertions.
#pragma once

#include "base/log.h"

#include <string>
#include <vector>

namespace zembrola::test_support {

class CaptureLog final : public Log {
public:
    using Log::Log;
    void write(std::string_view bytes) override { writes.emplace_back(bytes); }

    // Each write with its time stamp and line end taken off.
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;
    void clear() { writes.clear(); }

    std::vector<std::string> writes;
};

} // namespace zembrola::test_support
