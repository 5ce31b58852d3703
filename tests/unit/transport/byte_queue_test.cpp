#include "transport/byte_queue.h"

#include <gtest/gtest.h>
#include <string>

using namespace zembrola;

namespace {

TEST(ByteQueue, AppendsAtTheEndAndConsumesFromTheFront) {
    BYTE_QUEUE q;
    q.append("hello", 5);
    q.append("ignored", 0);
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

} // namespace
