#include "base/file_writer.h"

#include "base/budgets.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zembrola {

// The thread holds it too, so that a writer left stuck on the disk at a stop never touches
// a destroyed one.
struct BackgroundFileWriter::Shared {
    Shared(std::string file_path, Replace replace_file)
        : path(std::move(file_path)), replace(std::move(replace_file)) {}

    const std::string path;
    const Replace replace;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    Render waiting; // the newest content not yet taken
    bool busy = false;
    bool stopping = false;
    Outcome outcome;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            const Render render = std::move(waiting);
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

BackgroundFileWriter::BackgroundFileWriter(std::string path, Replace replace)
    : stop_wait_ms(budget::bans_stop_wait_ms),
      shared_(std::make_shared<Shared>(std::move(path), std::move(replace))) {}

BackgroundFileWriter::~BackgroundFileWriter() {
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

void BackgroundFileWriter::submit(Render render) {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->waiting = std::move(render);
    }
    if (!thread_.joinable()) thread_ = std::thread([shared = shared_] { shared->run(); });
    shared_->work.notify_one();
}

bool BackgroundFileWriter::flush(std::uint32_t limit_ms) {
    std::unique_lock lock(shared_->mutex);
    return shared_->done.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                  [this] { return !shared_->waiting && !shared_->busy; });
}

BackgroundFileWriter::Outcome BackgroundFileWriter::outcome() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
}

} // namespace zembrola
