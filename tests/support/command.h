// Runs a program (curl, a browser, the server with arguments) with arguments, collects its
// standard output and ends it if it runs past the time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zembrola::test_support {

struct CommandResult {
    std::optional<int> exit_code; // none when it was killed at the time limit
    std::string output;
    std::string errors; // its standard error, when kept
};

struct CommandOptions {
    std::filesystem::path working_dir; // empty: ours
    bool keep_errors = false;          // else its standard error goes nowhere
};

CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(10),
                          const CommandOptions& options = {});

} // namespace zembrola::test_support
