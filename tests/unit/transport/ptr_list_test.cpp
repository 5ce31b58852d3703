/*
 * Checks a list of pointers that keeps insertion order: an index out of range yields null and
 * changes nothing, and removal by value takes out all matches at once.
 */
#include "transport/ptr_list.h"

#include <gtest/gtest.h>

using namespace zembrola;

namespace {

TEST(PtrList, IndexesOutOfRangeGiveNull) {
    PTR_LIST<int> list;
    EXPECT_EQ(list.at(0), nullptr);
    int a = 1, b = 2, c = 3;
    list.append(&a);
    list.append(&b);
    list.append(&c);
    EXPECT_EQ(list.at(-1), nullptr);
    EXPECT_EQ(list.at(3), nullptr);
    EXPECT_EQ(list.remove_at(3), nullptr);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.remove_at(1), &b);
    EXPECT_EQ(list.at(1), &c); // the gap closes, order kept
}

TEST(PtrList, RemoveTakesEveryEqualEntry) {
    PTR_LIST<int> list;
    int a = 1, b = 2;
    list.append(&a);
    list.append(&b);
    list.append(&a);
    EXPECT_EQ(list.remove(&a), 2);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.at(0), &b);
    // With no match the result is -1, not a count of 0.
    EXPECT_EQ(list.remove(&a), -1);
}

} // namespace
