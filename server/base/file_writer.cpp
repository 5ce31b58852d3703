#include "base/file_writer.h"

#include "base/budgets.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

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

    // Writes what is waiting; called with the lock held, which it gives up while writing.
    void write_waiting(std::unique_lock<std::mutex>& lock) {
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

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [this] { return waiting || stopping; });
            if (!waiting) return;
            write_waiting(lock);
        }
    }
};

BackgroundFileWriter::BackgroundFileWriter(std::string path, Replace replace,
                                           StartThread start_thread)
    : stop_wait_ms(budget::bans_stop_wait_ms), start_thread_(std::move(start_thread)),
      shared_(std::make_shared<Shared>(std::move(path), std::move(replace))) {
    if (!start_thread_)
        start_thread_ = [](std::function<void()> run) { return std::thread(std::move(run)); };
}

BackgroundFileWriter::~BackgroundFileWriter() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_one();
    if (!thread_.joinable()) {
        (void)flush(stop_wait_ms); // written here when no thread could take it
        return;
    }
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
    if (!thread_.joinable()) {
        // Tried again at each hand-over: a limit that ran out may have room again.
        try {
            thread_ = start_thread_([shared = shared_] { shared->run(); });
            thread_failure_.clear();
        } catch (const std::system_error& error) {
            thread_failure_ = error.what();
            return;
        }
    }
    shared_->work.notify_one();
}

bool BackgroundFileWriter::flush(std::uint32_t limit_ms) {
    std::unique_lock lock(shared_->mutex);
    if (!thread_.joinable()) {
        if (shared_->waiting) shared_->write_waiting(lock);
        return true;
    }
    return shared_->done.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                  [this] { return !shared_->waiting && !shared_->busy; });
}

BackgroundFileWriter::Outcome BackgroundFileWriter::outcome() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
}

} // namespace zembrola
