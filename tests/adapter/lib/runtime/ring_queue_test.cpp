#include "adapter/lib/runtime/ring_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using adapter::runtime::RingQueue;

// First in, first out whatever the mix of pushes and pops: the storage wraps,
// grows and is given back along the way.
TEST(RingQueue, KeepsTheOrderThroughGrowthCompactionAndEmptying) {
  RingQueue<std::string> queue;
  int pushed = 0;
  int popped = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) queue.push_back(std::to_string(pushed++));
    for (int i = 0; i < 70; ++i) {
      ASSERT_EQ(queue.front(), std::to_string(popped++));
      queue.pop_front();
    }
    EXPECT_EQ(queue.size(), size_t(pushed - popped));
  }
  while (!queue.empty()) {
    ASSERT_EQ(queue.front(), std::to_string(popped++));
    queue.pop_front();
  }
  EXPECT_EQ(popped, pushed);
  queue.push_back("again");
  EXPECT_EQ(queue.front(), "again");
  EXPECT_EQ(queue.size(), 1u);
}

// A queue that never holds more than 100 items at once never holds more than
// 128 slots, however many pass through it, and nothing once emptied.
TEST(RingQueue, StorageFollowsTheLargestContentNotTheTraffic) {
  RingQueue<int> queue;
  int next = 0;
  for (int i = 0; i < 100; ++i) queue.push_back(next++);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(queue.front(), next - 100);
    queue.pop_front();
    queue.push_back(next++);
  }
  EXPECT_EQ(queue.storage(), 128u);
  while (!queue.empty()) queue.pop_front();
  EXPECT_EQ(queue.storage(), 0u);
}

}  // namespace
