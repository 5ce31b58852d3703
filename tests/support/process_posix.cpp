/*
 * Gives tests a temporary folder and a child process on POSIX, with the child's standard output
 * coming back through a pipe. The waiting calls all go through `read_available`, which gathers the
 * text in `output_` and keeps the pipe from filling up and blocking the child. `exited_` means
 * that the child has been reaped, after which its pid must not be signalled or waited for.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace zembrola::test_support {

TempDir::TempDir() {
    // `mkdtemp` replaces the X's in place, so this string must be writable and holds the folder's
    // real name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zembrola-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write_file(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ServerProcess::ServerProcess(const std::filesystem::path& binary,
                             const std::filesystem::path& working_dir) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // The folder changes before the exec, so a relative `binary` is looked up from
        // `working_dir`. `_exit` skips the exit handlers and stdio buffers copied from the parent.
        // A failed step shows as exit code 126 or 127 in `wait_exit`.
        if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // Non-blocking, so that the loop in `read_available` ends when the pipe is empty instead of
    // waiting for more.
    stdout_fd_ = pipe_fds[0];
    ::fcntl(stdout_fd_, F_SETFL, ::fcntl(stdout_fd_, F_GETFL) | O_NONBLOCK);
}

ServerProcess::~ServerProcess() {
    // The wait after the kill leaves no zombie behind.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ServerProcess::read_available(int timeout_ms) {
    pollfd fd{stdout_fd_, POLLIN, 0};
    if (::poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(stdout_fd_, buffer, sizeof buffer)) > 0)
        output_.append(buffer, static_cast<std::size_t>(n));
}

bool ServerProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    return wait_for_any_output({text}, limit).has_value();
}

std::optional<std::size_t>
ServerProcess::wait_for_any_output(std::initializer_list<std::string_view> texts,
                                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The order of the list decides, not the order of printing: for the texts "b", "a" and the
        // output "ab" the result is 0.
        std::size_t index = 0;
        for (const std::string_view text : texts) {
            if (output_.find(text) != std::string::npos) return index;
            ++index;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        read_available(20);
    }
}

std::string ServerProcess::take_output() {
    read_available(0);
    return std::exchange(output_, {});
}

void ServerProcess::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // The child's last lines may still be in the pipe after it has ended.
            read_available(0);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        read_available(20);
    }
    return std::nullopt;
}

} // namespace zembrola::test_support
