// Mutual exclusion between coroutines of one loop, for work that suspends
// while it must not interleave with other work of its kind. Waiters get the
// lock in the order they asked for it.
#pragma once

#include <utility>

#include "adapter/lib/runtime/async_queue.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::runtime {

class AsyncMutex {
 public:
  // Releases the lock when it goes.
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_ != nullptr) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  // The mutex must outlive its waiters.
  Task<Guard> lock() {
    co_await held_.put(kToken);
    co_return Guard(this);
  }

 private:
  static constexpr char kToken = 0;

  // Taking the token back admits the next waiter, in order.
  void unlock() { held_.tryTake(); }

  // The one place holds the token while the lock is held.
  AsyncQueue<char> held_{1};
};

}  // namespace adapter::runtime
