// What the command line asks for. The server takes no settings there (they live in
// zembrola.ini); it answers --help and --version, and anything else is refused before the
// log, the file or the network is touched.
#pragma once

#include <string_view>

namespace zembrola {

enum class CommandLineAction { run, help, version, refuse };

struct CommandLine {
    CommandLineAction action = CommandLineAction::run;
    std::string_view refused; // the first argument not understood, for a refusal
};

[[nodiscard]] CommandLine read_command_line(int argc, const char* const* argv);

// Writes the answer (help or version on standard output, a refusal and the usage line on
// standard error) and gives the exit code; nothing for `run`.
int answer_command_line(const CommandLine& command_line);

} // namespace zembrola
