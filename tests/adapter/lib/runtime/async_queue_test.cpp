// The bounded queue between coroutines: waiting producers in arrival order.
#include "adapter/lib/runtime/async_queue.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "support/test_loop.h"

namespace {

using adapter::runtime::AsyncQueue;
using adapter::runtime::Spawn;
using adapter::runtime::Task;

Task<> Put(AsyncQueue<int>& queue, int item, std::vector<int>& admitted) {
  co_await queue.put(item);
  admitted.push_back(item);
}

Task<> Take(AsyncQueue<int>& queue, int count, std::vector<int>& taken) {
  for (int i = 0; i < count; ++i) taken.push_back(co_await queue.take());
}

TEST(AsyncQueue, ProducersBeyondAFullQueueAreAdmittedInTheOrderTheyCame) {
  asio::io_context loop;
  AsyncQueue<int> queue(2);
  std::vector<int> admitted;
  for (int item = 1; item <= 5; ++item) Spawn(loop.get_executor(), Put(queue, item, admitted));
  loop.poll();
  EXPECT_EQ(admitted, (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.waiting(), 3u);

  // A producer arriving now must not overtake the three waiting ones.
  int late = 6;
  EXPECT_FALSE(queue.tryPut(late));

  std::vector<int> taken;
  Spawn(loop.get_executor(), Take(queue, 1, taken));
  Spawn(loop.get_executor(), Put(queue, 6, admitted));
  loop.restart();
  loop.poll();
  EXPECT_EQ(taken, (std::vector<int>{1}));
  EXPECT_EQ(admitted, (std::vector<int>{1, 2, 3}));

  Spawn(loop.get_executor(), Take(queue, 5, taken));
  loop.restart();
  loop.poll();
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(admitted, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(AsyncQueue, ConsumersWaitForItemsAndEachGetsOne) {
  asio::io_context loop;
  AsyncQueue<int> queue(4);
  std::vector<int> first, second;
  Spawn(loop.get_executor(), Take(queue, 1, first));
  Spawn(loop.get_executor(), Take(queue, 1, second));
  loop.poll();
  EXPECT_TRUE(first.empty());

  int one = 1, two = 2;
  EXPECT_TRUE(queue.tryPut(one));
  EXPECT_TRUE(queue.tryPut(two));
  loop.restart();
  loop.poll();
  EXPECT_EQ(first, std::vector<int>{1});
  EXPECT_EQ(second, std::vector<int>{2});
}

TEST(AsyncQueue, AWaiterDroppedWithItsLoopLeavesTheQueueUsable) {
  AsyncQueue<std::string> queue(1);
  {
    asio::io_context loop;
    Spawn(loop.get_executor(), queue.put("kept"));
    Spawn(loop.get_executor(), queue.put("dropped"));
    loop.poll();
    EXPECT_EQ(queue.waiting(), 1u);
  }
  EXPECT_EQ(queue.waiting(), 0u);
  EXPECT_EQ(queue.tryTake(), "kept");
  EXPECT_EQ(queue.tryTake(), std::nullopt);
}

}  // namespace
