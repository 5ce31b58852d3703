#include "base/deadline_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

using namespace zembrola;

namespace {

// Pops every entry due at `now`, in the order the heap gives them.
std::vector<DeadlineHeap::Key> pop_all_due(DeadlineHeap& heap, tick_ms now) {
    std::vector<DeadlineHeap::Key> keys;
    while (const auto key = heap.pop_due(now)) keys.push_back(*key);
    return keys;
}

TEST(DeadlineHeap, GivesTheDueEntriesEarliestFirstAndKeepsTheRest) {
    DeadlineHeap heap;
    EXPECT_FALSE(heap.earliest());
    EXPECT_FALSE(heap.pop_due(0));
    const std::pair<DeadlineHeap::Key, tick_ms> entries[] = {{4, 400}, {1, 100}, {9, 900},
                                                             {3, 300}, {2, 200}, {7, 700}};
    for (const auto& [key, due] : entries) heap.schedule(key, due);
    EXPECT_EQ(heap.size(), 6u);
    EXPECT_EQ(heap.earliest(), tick_ms{100});
    EXPECT_EQ(pop_all_due(heap, 99), (std::vector<DeadlineHeap::Key>{}));
    EXPECT_EQ(pop_all_due(heap, 400), (std::vector<DeadlineHeap::Key>{1, 2, 3, 4}))
        << "due means not after now";
    EXPECT_EQ(heap.earliest(), tick_ms{700});
    EXPECT_FALSE(heap.contains(4));
    EXPECT_TRUE(heap.contains(9));
    EXPECT_EQ(pop_all_due(heap, 1000), (std::vector<DeadlineHeap::Key>{7, 9}));
    EXPECT_TRUE(heap.empty());
}

TEST(DeadlineHeap, ASecondScheduleMovesTheEntryAndCancelForgetsIt) {
    DeadlineHeap heap;
    for (DeadlineHeap::Key key = 0; key < 8; ++key) heap.schedule(key, 1000 + 10 * key);
    heap.schedule(6, 5);    // forward, past everyone
    heap.schedule(0, 2000); // back, behind everyone
    heap.cancel(3);
    heap.cancel(3);     // twice: ignored
    heap.cancel(12345); // never held: ignored
    EXPECT_EQ(heap.size(), 7u);
    EXPECT_EQ(heap.due_time(6), tick_ms{5});
    EXPECT_FALSE(heap.due_time(3));
    EXPECT_EQ(pop_all_due(heap, 5000), (std::vector<DeadlineHeap::Key>{6, 1, 2, 4, 5, 7, 0}));
    heap.schedule(3, 10); // a cancelled key comes back as new
    EXPECT_EQ(pop_all_due(heap, 10), (std::vector<DeadlineHeap::Key>{3}));
}

TEST(DeadlineHeap, OrderHoldsAcrossTheWrapOfTheTick) {
    DeadlineHeap heap;
    // 0xFFFFFFF0 comes 32 ms before 0x10 on the wrapping tick, though it is the larger number.
    heap.schedule(1, 0x10u);
    heap.schedule(2, 0xFFFFFFF0u);
    heap.schedule(3, 0u);
    heap.schedule(4, 0xFFFFFFFFu);
    EXPECT_EQ(heap.earliest(), tick_ms{0xFFFFFFF0u});
    EXPECT_EQ(pop_all_due(heap, 0xFFFFFFEFu), (std::vector<DeadlineHeap::Key>{}));
    EXPECT_EQ(pop_all_due(heap, 0xFFFFFFFFu), (std::vector<DeadlineHeap::Key>{2, 4}));
    EXPECT_EQ(pop_all_due(heap, 0xFu), (std::vector<DeadlineHeap::Key>{3}));
    EXPECT_EQ(pop_all_due(heap, 0x10u), (std::vector<DeadlineHeap::Key>{1}));
}

// Thousands of random schedules, moves and cancels around the wrap, checked against a plain
// ordered map of the same entries (times taken relative to a base, so the map needs no wrap).
TEST(DeadlineHeap, ManyEntriesMatchAPlainModel) {
    std::mt19937 random(1234);
    DeadlineHeap heap;
    std::map<DeadlineHeap::Key, std::int64_t> model; // key -> due, relative to base
    const tick_ms base = 0xFFFF0000u;
    std::int64_t now = 0;
    const auto model_earliest_due = [&model]() {
        std::int64_t best = INT64_MAX;
        for (const auto& [key, due] : model) best = std::min(best, due);
        return best;
    };
    for (int round = 0; round < 20000; ++round) {
        const auto key = static_cast<DeadlineHeap::Key>(random() % 3000);
        switch (random() % 4) {
        case 0:
        case 1: {
            const std::int64_t due = now + static_cast<std::int64_t>(random() % 200000);
            heap.schedule(key, static_cast<tick_ms>(base + due));
            model[key] = due;
            break;
        }
        case 2:
            heap.cancel(key);
            model.erase(key);
            break;
        case 3: {
            now += random() % 5000;
            const std::vector<DeadlineHeap::Key> popped =
                pop_all_due(heap, static_cast<tick_ms>(base + now));
            std::int64_t last = INT64_MIN;
            for (const DeadlineHeap::Key k : popped) {
                ASSERT_EQ(model.count(k), 1u) << round;
                ASSERT_LE(model[k], now) << round;
                ASSERT_GE(model[k], last) << "earliest first, round " << round;
                last = model[k];
                model.erase(k);
            }
            ASSERT_GT(model_earliest_due(), now) << "nothing due is left, round " << round;
            break;
        }
        }
        ASSERT_EQ(heap.size(), model.size()) << round;
    }
    EXPECT_GT(now, std::int64_t{0x10000}) << "the run crossed the wrap";
}

} // namespace
