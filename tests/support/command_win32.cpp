/*
 * Runs the program through the child helpers, alternating between its two pipes so that neither
 * fills up and stalls it. The loop ends with the output pipe, the process or the time limit; a
 * process still running after that is terminated and gets no exit code.
 */
#include "support/child_win32.h"
#include "support/command.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>

namespace zembrola::test_support {

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const CommandOptions& options) {
    CommandResult result;
    ChildHandles child;
    try {
        child = start_child(argv, options.working_dir,
                            options.keep_errors ? ChildErrors::piped : ChildErrors::nowhere);
    } catch (const std::runtime_error&) {
        // Only a failed start ends here, with an empty `exit_code`; the `invalid_argument` for an
        // empty `argv` goes through to the caller.
        return result; // as a program that could not run
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The short wait keeps the error pipe and the limit checked about every 20 ms.
        const bool open = read_child_output(child.output, result.output, 20);
        if (child.errors != nullptr) read_child_output(child.errors, result.errors, 0);
        // A helper of the program can hold the pipe open after it, so the end of the process
        // counts too. The last reads fetch what was written between the previous read and that
        // end.
        if (!open || child_exit_code(child.process, 0) >= 0) {
            read_child_output(child.output, result.output, 0);
            if (child.errors != nullptr) read_child_output(child.errors, result.errors, 0);
            break;
        }
    }
    const long code = child_exit_code(child.process, 0);
    if (code >= 0) {
        result.exit_code = static_cast<int>(code);
    } else {
        ::TerminateProcess(child.process, 1);
        ::WaitForSingleObject(child.process, 5000);
    }
    close_child_handle(child.process);
    close_child_handle(child.output);
    close_child_handle(child.errors);
    return result;
}

} // namespace zembrola::test_support
