/*
 * Forks and executes the program, gathers its streams with `poll` until both end or the time is
 * up, then reaps it. One deadline, set after the fork, covers both the reading and the wait for
 * the exit. The child leads a process group of its own, and that group is killed on either way
 * out. A program that cannot be executed shows up as exit code 127, not as an exception.
 */
#include "support/command.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zembrola::test_support {

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const CommandOptions& options) {
    if (argv.empty()) throw std::invalid_argument("no program");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    int error_fds[2] = {-1, -1};
    if (options.keep_errors && ::pipe(error_fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    // These point into `argv`, which outlives the fork; `execv` wants a null pointer at the end
    // and does not search PATH.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        // The copies made by `dup2` stay open across `execv`, so the original descriptors can go.
        if (options.keep_errors) {
            ::dup2(error_fds[1], STDERR_FILENO);
            ::close(error_fds[0]);
            ::close(error_fds[1]);
        } else {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
        }
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
        // Its own process group, so that a browser's helpers end with it.
        ::setpgid(0, 0);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // With a writing end still open here, `read` would never see the end of the stream.
    if (options.keep_errors) ::close(error_fds[1]);

    CommandResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    // Read both streams until both have ended, so that neither pipe fills and stalls it.
    pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {error_fds[0], POLLIN, 0}};
    std::string* into[2] = {&result.output, &result.errors};
    for (;;) {
        // `poll` skips negative descriptors, so errors that are not kept count as ended from the
        // start.
        if (fds[0].fd < 0 && fds[1].fd < 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A timeout and an interrupting signal both go back to the top, where the time left
        // decides.
        if (::poll(fds, 2, int(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets `revents` too, and the `read` then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) { // the end of this stream
                ::close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            into[i]->append(buffer, std::size_t(n));
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);

    int status = 0;
    // Closed streams do not mean the process has ended: look every 10 ms, 200 times, so for about
    // two seconds or until the limit.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A program ended by a signal leaves `exit_code` empty.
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
