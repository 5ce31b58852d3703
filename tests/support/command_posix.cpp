#include "support/command.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zembrola::test_support {

COMMAND_RESULT run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) throw std::invalid_argument("no program");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Its own process group, so that a browser's helpers end with it.
        ::setpgid(0, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);

    COMMAND_RESULT result;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break; // the end of its output
        result.output.append(buffer, std::size_t(n));
    }
    ::close(pipe_fds[0]);

    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
            ::kill(-pid, SIGKILL); // helpers it may have left behind
            return result;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
}

} // namespace zembrola::test_support
