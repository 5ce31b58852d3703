/*
 * Makes temporary folders and runs a child process on Windows, on top of the helpers from
 * child_win32.h. `ServerProcess` holds the process and pipe handles until its destructor closes
 * them. The waiting calls alternate between a check and `read_available`, which gathers the
 * child's text in `output_`. Once `wait_exit` has set `exited_`, the destructor has nothing left
 * to terminate.
 */
#include "support/child_win32.h"
#include "support/process.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zembrola::test_support {

TempDir::TempDir() {
    // Shared by the `TempDir` objects of this process, and atomic so that threads get different
    // numbers. The process id in the name keeps test programs that run side by side apart.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "zembrola-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + "-" +
                                 std::to_string(::GetTickCount64() % 100000);
        std::error_code error;
        // False without an error when the folder already exists, so a name in use leads to another
        // attempt and a folder made by someone else is not taken over and later deleted.
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    // With an error code a failed removal, such as of a file still open, does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write_file(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ServerProcess::ServerProcess(const std::filesystem::path& binary,
                             const std::filesystem::path& working_dir) {
    // The child must be on our console from its start to receive Ctrl+C later.
    share_console_with_children();
    const ChildHandles child = start_child({binary.string()}, working_dir, ChildErrors::ours);
    process_ = child.process;
    stdout_pipe_ = child.output;
}

ServerProcess::~ServerProcess() {
    // `TerminateProcess` returns before the child is gone; the wait gives it up to five seconds to
    // let go of its files, which would otherwise keep its folder from being removed.
    if (process_ != nullptr && !exited_) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    close_child_handle(process_);
    close_child_handle(stdout_pipe_);
}

void ServerProcess::read_available(int timeout_ms) {
    read_child_output(stdout_pipe_, output_, timeout_ms);
}

std::string ServerProcess::take_output() {
    read_available(0);
    // Text handed out here is gone from `output_`, so a later `wait_for_output` does not find it.
    return std::exchange(output_, {});
}

bool ServerProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    return wait_for_any_output({text}, limit).has_value();
}

std::optional<std::size_t>
ServerProcess::wait_for_any_output(std::initializer_list<std::string_view> texts,
                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t index = 0;
        for (const std::string_view text : texts) {
            if (output_.find(text) != std::string::npos) return index;
            ++index;
        }
        // Checked after the search, so even a limit of zero looks once at what has been gathered.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_available(20);
    }
}

void ServerProcess::send_signal(int signal_number) const {
    if (signal_number == SIGINT)
        send_ctrl_c_to_children();
    else
        ::TerminateProcess(process_, 1);
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const long code = child_exit_code(process_, 0);
        if (code >= 0) {
            exited_ = true;
            // Picks up what the child printed just before it ended.
            read_available(0);
            return static_cast<int>(code);
        }
        read_available(20);
    }
    return std::nullopt;
}

} // namespace zembrola::test_support
