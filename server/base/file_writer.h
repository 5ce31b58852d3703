// A file the loop rewrites now and then (bans.txt) without ever waiting on the disk: the
// loop hands over what the file is to hold, a thread of the writer's own renders and
// writes it. Only the newest content waits; content handed over before it was written is
// replaced, so a burst of changes costs one write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zembrola {

class BackgroundFileWriter {
public:
    // Renders the file's bytes; runs on the writer's thread, so it must own what it reads.
    using Render = std::function<std::string()>;
    // Replaces the file at `path` with what it is given (the thread starts at the first).
    using Replace = std::function<std::string(const std::string& path, const std::string& bytes)>;

    // Starts the writer's thread; tests hand in one that fails as a process limit makes it.
    using StartThread = std::function<std::thread(std::function<void()> run)>;

    explicit BackgroundFileWriter(std::string path, Replace replace = {},
                                  StartThread start_thread = {});
    // Writes what is still waiting, for at most `stop_wait_ms`; a writer stuck on the disk
    // past that is left to end with the process.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    // Hands the content over. When no thread can be started, it waits for flush(), which
    // then writes it on the caller's thread: without a thread, the file is written at the stop.
    void submit(Render render);
    // Waits until everything handed over has been written (or failed), at most `limit_ms`.
    bool flush(std::uint32_t limit_ms);
    // Writes ended so far, failed ones included, and the system's reason for the last one's
    // failure (empty when it succeeded).
    struct Outcome {
        std::uint64_t writes = 0;
        std::string last_failure;
    };
    Outcome outcome() const;
    // Why the thread could not be started; empty while it runs or was never needed.
    const std::string& thread_failure() const { return thread_failure_; }

    std::uint32_t stop_wait_ms;

    struct Shared;

private:
    StartThread start_thread_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::string thread_failure_;
};

} // namespace zembrola
