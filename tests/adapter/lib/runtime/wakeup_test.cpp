// Waiting for a wake-up or a deadline on the loop.
#include "adapter/lib/runtime/wakeup.h"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>

#include "support/event_loop.h"

namespace {

using namespace std::chrono_literals;
using adapter::runtime::Clock;
using adapter::runtime::Spawn;
using adapter::runtime::Task;
using adapter::runtime::Wakeup;

struct Outcome {
  bool woken = false;
  Clock::duration after{};
};

Task<Outcome> WaitFor(Wakeup& wakeup, Clock::duration limit) {
  const auto start = Clock::now();
  const bool woken = co_await wakeup.waitUntil(start + limit);
  co_return Outcome{woken, Clock::now() - start};
}

Task<> NotifyAfter(Wakeup& wakeup, Clock::duration delay) {
  co_await adapter::runtime::Sleep(delay);
  wakeup.notify();
}

Task<Outcome> NotifiedWhileWaiting(Wakeup& wakeup) {
  Spawn(co_await asio::this_coro::executor, NotifyAfter(wakeup, 20ms));
  co_return co_await WaitFor(wakeup, 5s);
}

TEST(Wakeup, ANotifyEndsTheWaitBeforeItsDeadline) {
  Wakeup wakeup;
  const Outcome outcome = testing_support::RunToCompletion(NotifiedWhileWaiting(wakeup));
  EXPECT_TRUE(outcome.woken);
  EXPECT_LT(outcome.after, 2s);
}

TEST(Wakeup, WithoutANotifyTheWaitEndsAtItsDeadline) {
  Wakeup wakeup;
  const Outcome outcome = testing_support::RunToCompletion(WaitFor(wakeup, 50ms));
  EXPECT_FALSE(outcome.woken);
  EXPECT_GE(outcome.after, 50ms);
}

TEST(Wakeup, ANotifyWithoutAWaiterIsKeptForTheNextWaitOnly) {
  Wakeup wakeup;
  wakeup.notify();
  EXPECT_TRUE(testing_support::RunToCompletion(WaitFor(wakeup, 5s)).woken);
  EXPECT_FALSE(testing_support::RunToCompletion(WaitFor(wakeup, 10ms)).woken);
}

}  // namespace
