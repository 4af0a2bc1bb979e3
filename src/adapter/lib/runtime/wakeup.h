// One coroutine waits, others on the same loop wake it: the loop's counterpart
// of a condition variable. A wake-up that comes while nobody waits is kept for
// the next wait, so waiters re-check their condition in a loop. A second
// coroutine waiting at the same time is a fault that ends the process.
#pragma once

#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/timer.h"

namespace adapter::runtime {

class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Suspends until notify() or `deadline`, whichever the loop handles first;
  // true when woken. A wake-up that comes after the time-out has been handled
  // is kept for the next wait.
  Task<bool> waitUntil(Clock::time_point deadline);
  Task<> wait();

  void notify();

 private:
  // Held by a waiting frame: a class of Wakeup's own rather than a local one,
  // since g++ 12 warns of a type without linkage in a coroutine's frame.
  class Registered;

  Timer* waiting_ = nullptr;  // the timer of the current wait
  bool pending_ = false;
};

}  // namespace adapter::runtime
