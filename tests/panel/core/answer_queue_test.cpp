// Answers posted from other threads run on the thread that asks for them, never before.
#include "core/answer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(PanelAnswerQueue, AnswersRunOnlyWhereAndWhenTheWindowRunsThem) {
    std::atomic<int> wakes{0};
    AnswerQueue queue([&wakes] { ++wakes; });
    const std::thread::id window = std::this_thread::get_id();
    std::vector<int> ran;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&queue, &ran, window, i] {
            queue.post([&ran, window, i] {
                EXPECT_EQ(std::this_thread::get_id(), window);
                ran.push_back(i);
            });
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(wakes.load(), 4);

    EXPECT_TRUE(queue.runPending());
    EXPECT_EQ(ran.size(), 4u);
    EXPECT_FALSE(queue.runPending());
}

// An answer that posts another leaves it for the next round, so one round always ends.
TEST(PanelAnswerQueue, AnAnswerThatPostsWaitsForTheNextRound) {
    AnswerQueue queue;
    int rounds = 0;
    std::function<void()> again = [&] {
        ++rounds;
        queue.post(again);
    };
    queue.post(again);
    EXPECT_TRUE(queue.runPending());
    EXPECT_EQ(rounds, 1);
    EXPECT_TRUE(queue.runPending());
    EXPECT_EQ(rounds, 2);
}
