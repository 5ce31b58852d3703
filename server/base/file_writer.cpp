#include "base/file_writer.h"

#include "base/budgets.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zembrola {

// The thread holds it too, so that a writer left stuck on the disk at a stop never touches
// a destroyed one.
struct BACKGROUND_FILE_WRITER::SHARED {
    SHARED(std::string file_path, REPLACE replace_file)
        : path(std::move(file_path)), replace(std::move(replace_file)) {}

    const std::string path;
    const REPLACE replace;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    RENDER waiting; // the newest content not yet taken
    bool busy = false;
    bool stopping = false;
    OUTCOME outcome;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            const RENDER render = std::move(waiting);
            waiting = nullptr;
            busy = true;
            lock.unlock();
            const std::string bytes = render();
            std::string reason =
                replace ? replace(path, bytes) : platform::replace_file(path.c_str(), bytes);
            lock.lock();
            busy = false;
            ++outcome.writes;
            outcome.last_failure = std::move(reason);
            if (!waiting) done.notify_all();
        }
    }
};

BACKGROUND_FILE_WRITER::BACKGROUND_FILE_WRITER(std::string path, REPLACE replace)
    : stop_wait_ms(budget::bans_stop_wait_ms),
      shared_(std::make_shared<SHARED>(std::move(path), std::move(replace))) {}

BACKGROUND_FILE_WRITER::~BACKGROUND_FILE_WRITER() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_one();
    if (!thread_.joinable()) return;
    if (flush(stop_wait_ms))
        thread_.join();
    else
        thread_.detach();
}

void BACKGROUND_FILE_WRITER::submit(RENDER render) {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->waiting = std::move(render);
    }
    if (!thread_.joinable()) thread_ = std::thread([shared = shared_] { shared->run(); });
    shared_->work.notify_one();
}

bool BACKGROUND_FILE_WRITER::flush(std::uint32_t limit_ms) {
    std::unique_lock lock(shared_->mutex);
    return shared_->done.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                  [this] { return !shared_->waiting && !shared_->busy; });
}

BACKGROUND_FILE_WRITER::OUTCOME BACKGROUND_FILE_WRITER::outcome() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
}

} // namespace zembrola
