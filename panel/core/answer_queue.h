// Answers worked out on other threads (a network question waiting on the system), handed
// to the panel's own thread. A worker posts an answer; the queue then calls its wake-up (the
// Win32 window posts a message to itself) and the window's loop runs every posted answer
// through runPending(), from that message or from a timer tick, on its own thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

class AnswerQueue {
public:
    // wake runs on the posting thread and must only nudge the window's loop.
    explicit AnswerQueue(std::function<void()> wake = {}) : m_wake(std::move(wake)) {}

    // Any thread.
    void post(std::function<void()> answer)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back(std::move(answer));
        }
        if (m_wake)
            m_wake();
    }

    // The panel's thread. Runs what was posted before the call, each answer outside the lock,
    // so an answer may post again (it runs on the next round). False when none was waiting.
    bool runPending()
    {
        std::deque<std::function<void()>> due;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            due.swap(m_answers);
        }
        for (std::function<void()>& answer : due)
            answer();
        return !due.empty();
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_answers;
    std::function<void()> m_wake;
};
