// Waiting for a wake-up or a deadline on the loop, on virtual time.
#include "adapter/lib/runtime/wakeup.h"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "support/test_loop.h"

namespace {

using namespace std::chrono_literals;
using adapter::runtime::Clock;
using adapter::runtime::Task;
using adapter::runtime::Wakeup;
using testing_support::TestLoop;

// Takes the deadline as Clock::now() plus limit at the moment this line runs, and returns what
// waitUntil yields: the tests below expect true for a notify and false for an expiry.
Task<bool> WaitFor(Wakeup& wakeup, Clock::duration limit) {
  const bool woken = co_await wakeup.waitUntil(Clock::now() + limit);
  co_return woken;
}

// Advancing 4999 ms of the 5 s leaves the wait pending, so the true result can only come from the
// notify, which runUntilIdle lets the loop handle.
TEST(Wakeup, ANotifyEndsTheWaitBeforeItsDeadline) {
  TestLoop loop;
  Wakeup wakeup;
  auto outcome = loop.start(WaitFor(wakeup, 5s));
  loop.advance(4999ms);
  EXPECT_FALSE(outcome.ready());
  wakeup.notify();
  loop.runUntilIdle();
  ASSERT_TRUE(outcome.ready());
  EXPECT_TRUE(outcome.get());
}

// Checks both edges. One millisecond short of the 4 s deadline the task is not ready, and that
// last millisecond alone completes it with false.
TEST(Wakeup, WithoutANotifyTheWaitEndsAtItsDeadlineAndNotBefore) {
  TestLoop loop;
  Wakeup wakeup;
  auto outcome = loop.start(WaitFor(wakeup, 4s));
  loop.advance(3999ms);
  EXPECT_FALSE(outcome.ready());
  loop.advance(1ms);
  ASSERT_TRUE(outcome.ready());
  EXPECT_FALSE(outcome.get());
}

// The first wait returns true at once from the notify stored beforehand. The second finds nothing
// stored, runs out its 10 ms and yields false, so one stored notify serves only one wait.
TEST(Wakeup, ANotifyWithoutAWaiterIsKeptForTheNextWaitOnly) {
  TestLoop loop;
  Wakeup wakeup;
  wakeup.notify();
  EXPECT_TRUE(loop.run(WaitFor(wakeup, 5s)));
  auto second = loop.start(WaitFor(wakeup, 10ms));
  loop.advance(10ms);
  EXPECT_FALSE(second.get());
}

// Two waits on one Wakeup must end the process, and the expected message must name the file and
// line of the check in wakeup.cpp.
TEST(WakeupDeathTest, ASecondWaiterEndsTheProcessNamingTheFault) {
  EXPECT_DEATH(
      {
        TestLoop loop;
        Wakeup wakeup;
        loop.start(WaitFor(wakeup, 5s));
        loop.start(WaitFor(wakeup, 5s));
      },
      "invariant broken at .*wakeup.cpp:[0-9]+: a second coroutine waits on one Wakeup");
}

// A notify that the loop handles after the deadline's expiry has been handled
// counts for the next wait, not as this one's wake-up.
TEST(Wakeup, ANotifyAtTheDeadlineLosesToTheTimeOutAndIsKept) {
  // advance(4s) reaches the deadline before notify is called, so the expiry is handled first. The
  // false result and the next wait's immediate true show that the notify was kept.
  TestLoop loop;
  Wakeup wakeup;
  auto first = loop.start(WaitFor(wakeup, 4s));
  loop.advance(4s);
  wakeup.notify();
  loop.runUntilIdle();
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(loop.run(WaitFor(wakeup, 1s)));
}

// Spawns one sleeper per delay on the current executor, and each appends its index to order when
// it wakes. The shared counter lets whichever sleeper finishes last notify the single waiter, so
// order is returned only after every sleeper has run. order and all live in this coroutine's
// frame, which stays suspended at the wait meanwhile.
Task<std::vector<int>> SleepersInOrder(std::vector<Clock::duration> delays) {
  std::vector<int> order;
  const auto loop = co_await asio::this_coro::executor;
  auto finished = std::make_shared<int>(0);
  Wakeup all;
  for (size_t i = 0; i < delays.size(); ++i) {
    adapter::runtime::Spawn(loop,
                            [](Clock::duration delay, int index, std::vector<int>& order, std::shared_ptr<int> finished,
                               Wakeup& all, size_t count) -> Task<> {
                              co_await adapter::runtime::Sleep(delay);
                              order.push_back(index);
                              // count is the number of delays, so with {60s, 2s, 4s, 500ms} the
                              // notify comes from the 60 s sleeper, the fourth to finish.
                              if (++*finished == static_cast<int>(count)) all.notify();
                            }(delays[i], static_cast<int>(i), order, finished, all, delays.size()));
  }
  co_await all.wait();
  co_return order;
}

// The sleepers finish at 500 ms, 2 s, 4 s and 60 s, giving indices 3, 1, 2, 0. Advancing 59 s
// fires the first three but not the last, and the extra second completes the task with the clock
// exactly 60 s past start.
TEST(VirtualTime, AnAdvanceFiresEveryTimerOnTheWayInDeadlineOrderAtItsOwnTime) {
  TestLoop loop;
  const auto start = loop.now();
  auto order = loop.start(SleepersInOrder({60s, 2s, 4s, 500ms}));
  loop.advance(59s);
  EXPECT_FALSE(order.ready());
  loop.advance(1s);
  ASSERT_TRUE(order.ready());
  EXPECT_EQ(order.get(), (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(loop.now() - start, 60s);
}

}  // namespace
