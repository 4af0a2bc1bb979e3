#include "support/test_loop.h"

#include <utility>

namespace testing_support {

TestLoop::~TestLoop() { shutdown(); }

void TestLoop::shutdown() {
  if (std::exchange(shutDown_, true)) return;
  // On this thread, while virtual time is still installed.
  work_.reset();
  due_.cancel();
  loop_.shutdown();
}

void TestLoop::runUntilIdle() {
  // Each poll runs the handlers ready when it started; those can make more
  // ready (a wake-up, a timer due now).
  while (loop_.poll() > 0) {
  }
}

void TestLoop::advance(Clock::duration duration) {
  const auto target = time_.now() + duration;
  runUntilIdle();
  for (auto next = time_.nextDeadline(); next && *next <= target; next = time_.nextDeadline()) {
    time_.moveTo(*next);
    checkTimers();
    runUntilIdle();
  }
  time_.moveTo(target);
  checkTimers();
  runUntilIdle();
}

void TestLoop::checkTimers() {
  due_.expires_at(Clock::time_point{});
  due_.async_wait([](const asio::error_code&) {});
}

bool TestLoop::advanceUntil(const std::function<bool()>& condition, Clock::duration limit) {
  const auto target = time_.now() + limit;
  runUntilIdle();
  while (!condition()) {
    const auto next = time_.nextDeadline();
    if (!next || *next > target) return false;
    time_.moveTo(*next);
    checkTimers();
    runUntilIdle();
  }
  return true;
}

bool TestLoop::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds realLimit) {
  const auto deadline = std::chrono::steady_clock::now() + realLimit;
  runUntilIdle();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits for the sockets at most briefly; virtual timers never come due here.
    loop_.run_one_for(std::chrono::milliseconds(5));
    runUntilIdle();
  }
  return true;
}

}  // namespace testing_support
