// Starting a program on Windows with its standard output on a pipe, for the Windows
// versions of the process and command helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zembrola::test_support {

struct ChildHandles {
    void* process = nullptr;
    void* output = nullptr; // reading end of its standard output
    void* errors = nullptr; // reading end of its standard error, when piped
};

// Where the child's standard error goes.
enum class ChildErrors { ours, nowhere, piped };

// `argv[0]` is the program. Throws when it cannot be started.
ChildHandles start_child(const std::vector<std::string>& argv,
                         const std::filesystem::path& working_dir, ChildErrors errors);
// Appends what the pipe holds, waiting up to `timeout_ms` for the first byte. False once
// the pipe has ended (the child and everything it started are gone).
bool read_child_output(void* pipe, std::string& output, int timeout_ms);
// The exit code once the child has ended, else -1 (an exit code is never negative here).
long child_exit_code(void* process, int timeout_ms);
void close_child_handle(void* handle);
// Gives this process a console of its own that its children share, so that Ctrl+C can be
// sent to them; this process itself lets the keys pass.
void share_console_with_children();
void send_ctrl_c_to_children();

} // namespace zembrola::test_support
