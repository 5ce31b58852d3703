// Runs the real server binary in a folder of its own and reads what it prints. The guard
// kills the child if a test ends early.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zembrola::test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void write_file(const std::string& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& binary, const std::filesystem::path& working_dir);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Reads output until `text` has appeared or the time is up; true when it appeared.
    bool wait_for_output(std::string_view text,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same for several texts: the index of the first of them found, if any in time.
    std::optional<std::size_t>
    wait_for_any_output(std::initializer_list<std::string_view> texts,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // On Windows only SIGINT has a counterpart that one program can send another: it
    // arrives as Ctrl+C on the console the two share. Anything else ends the child at once.
    void send_signal(int signal_number) const;
    // The exit code, or nothing when the process has not ended in time (or was killed).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    const std::string& output() const { return output_; }
    // What the server has printed since the last call, read without waiting; keeps none of
    // it, so a long run does not gather its whole log.
    std::string take_output();
#if !defined(_WIN32)
    int pid() const { return pid_; } // for reading the server's figures under /proc
#endif

private:
    void read_available(int timeout_ms);

#if defined(_WIN32)
    void* process_ = nullptr;     // the child's process handle
    void* stdout_pipe_ = nullptr; // the reading end of its output
#else
    int pid_ = -1;
    int stdout_fd_ = -1;
#endif
    bool exited_ = false;
    std::string output_;
};

} // namespace zembrola::test_support
