// The loop's timer, on the loop's clock. Under virtual time it also tells the
// test where the next deadline is, so the test can step time to it.
#pragma once

#include <asio/basic_waitable_timer.hpp>

#include <optional>
#include <utility>

#include "adapter/lib/runtime/clock.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/virtual_time.h"

namespace adapter::runtime {

class Timer {
 public:
  explicit Timer(Executor loop) : timer_(std::move(loop)) {}
  Timer(Executor loop, Clock::time_point when) : timer_(std::move(loop)) { expiresAt(when); }
  ~Timer() { forgetDeadline(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Cancels a wait in progress, like Asio's timers.
  void expiresAt(Clock::time_point when) {
    timer_.expires_at(when);
    forgetDeadline();
    if (VirtualTime* time = VirtualTime::current()) deadline_.emplace(time, time->addDeadline(when));
  }
  void expiresAfter(Clock::duration after) { expiresAt(Clock::now() + after); }
  Clock::time_point expiry() const { return timer_.expiry(); }

  // Waits for the deadline; a cancelled wait ends with operation_aborted.
  template <class Token>
  auto asyncWait(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }
  void cancel() { timer_.cancel(); }

 private:
  struct Deadline {
    Deadline(VirtualTime* time, VirtualTime::Deadlines::iterator at) : time(time), at(at) {}
    VirtualTime* time;
    VirtualTime::Deadlines::iterator at;
  };

  void forgetDeadline() {
    if (deadline_ && VirtualTime::current() == deadline_->time) deadline_->time->removeDeadline(deadline_->at);
    deadline_.reset();
  }

  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> timer_;
  std::optional<Deadline> deadline_;
};

}  // namespace adapter::runtime
