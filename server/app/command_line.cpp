/*
 * Sorts the arguments into one action without side effects, then turns that action into output and
 * an exit code, so the caller can decide to start before anything is printed.
 */
#include "app/command_line.h"

#include "base/format_text.h"
#include "platform/console.h"

#include <zembrola/texts.h>
#include <zembrola/version.h>

#include <cstdio>
#include <string>

namespace zembrola {

CommandLine read_command_line(int argc, const char* const* argv) {
    if (argc <= 1) return {};
    const std::string_view first = argv[1];
    // One question at a time: "--help --version" is as much a slip as "--port 1".
    const bool known = first == "--help" || first == "--version";
    if (known && argc == 2)
        return {first == "--help" ? CommandLineAction::help : CommandLineAction::version, {}};
    // The view points into argv, which must outlive the result. "--help --version" has argc 3 and
    // refuses "--version"; "--port 1" refuses "--port".
    return {CommandLineAction::refuse, known ? argv[2] : first};
}

int answer_command_line(const CommandLine& command_line) {
    switch (command_line.action) {
    case CommandLineAction::run:
        return 0;
    case CommandLineAction::help:
        // A failed write gives 1, distinct from the 2 of a refusal.
        return platform::write_stdout(TXT_USAGE "\n" TXT_HELP_ABOUT TXT_HELP_OPTIONS TXT_HELP_EXIT)
                   ? 0
                   : 1;
    case CommandLineAction::version:
        return platform::write_stdout(format_text(TXT_VERSION, ZEMBROLA_VERSION)) ? 0 : 1;
    case CommandLineAction::refuse: {
        // A string_view need not end in a null, which %s requires, hence the copy.
        const std::string refused(command_line.refused);
        std::fprintf(stderr, TXT_BAD_ARGUMENT, refused.c_str());
        std::fputs(TXT_USAGE, stderr);
        return 2;
    }
    }
    return 2;
}

} // namespace zembrola
