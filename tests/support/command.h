// Runs a program (curl, a browser) with arguments, collects its standard output and
// ends it if it runs past the time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zembrola::test_support {

struct COMMAND_RESULT {
    std::optional<int> exit_code; // none when it was killed at the time limit
    std::string output;
};

COMMAND_RESULT run_command(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace zembrola::test_support
