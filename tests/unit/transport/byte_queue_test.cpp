/*
 * Checks a byte queue that grows at the back and shrinks at the front. One test walks through
 * small fixed steps; the other runs 2000 mixed rounds against a std::string and compares length
 * and content after each round.
 */
#include "transport/byte_queue.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

using namespace zembrola;

namespace {

TEST(ByteQueue, AppendsAtTheEndAndConsumesFromTheFront) {
    ByteQueue q;
    q.append("hello", 5);
    q.append("ignored", 0);
    // Zero and negative lengths add nothing, so the length below is 5 + 6 = 11.
    q.append("ignored", -4);
    q.append(" world", 6);
    char out[32] = {};
    EXPECT_EQ(q.copy_front(out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(q.length(), 11u); // copying does not remove
    q.consume_front(6);
    EXPECT_EQ(q.copy_front(out, 32), 5u);
    EXPECT_EQ(std::string(out, 5), "world");
    q.consume_front(100);
    EXPECT_EQ(q.length(), 0u);
    EXPECT_EQ(q.copy_front(out, 4), 0u);
}

TEST(ByteQueue, InterleavedAppendsAndConsumesKeepEveryByteInOrder) {
    // Consumption moves a read offset and compacts now and then; whatever the pattern, the
    // queue must hold exactly what a plain string model holds.
    ByteQueue q;
    std::string model;
    unsigned next = 0;
    for (unsigned step = 0; step < 2000; ++step) {
        const std::size_t add = (step * 7) % 13;
        for (std::size_t i = 0; i < add; ++i) {
            const char c = static_cast<char>('a' + (next++ % 26));
            q.append(&c, 1);
            model.push_back(c);
        }
        // Adds average 6 bytes a round and takes 8, so the queue often runs empty and takes larger
        // than its content are covered too.
        const std::size_t take = (step * 5) % 17;
        q.consume_front(take);
        model.erase(0, std::min(take, model.size()));
        ASSERT_EQ(q.length(), model.size()) << step;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(q.data()), q.length()), model) << step;
    }
    q.clear();
    q.append("x", 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data()), q.length()), "x");
}

} // namespace
