#include "adapter/lib/runtime/wakeup.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

#include "adapter/lib/runtime/invariant.h"

namespace adapter::runtime {
// Makes `timer` the one notify() cancels for as long as the wait lasts, also
// when the frame is destroyed mid-wait (the loop is torn down).
class Wakeup::Registered {
 public:
  Registered(Timer*& slot, Timer& timer) : slot_(slot) {
    // A second waiter would take the first one's wake-ups for ever.
    ADAPTER_INVARIANT(slot_ == nullptr, "a second coroutine waits on one Wakeup");
    slot_ = &timer;
  }
  ~Registered() { slot_ = nullptr; }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  Timer*& slot_;
};

Task<bool> Wakeup::waitUntil(Clock::time_point deadline) {
  if (std::exchange(pending_, false)) co_return true;
  // The timer doubles as the suspension: notify() cancels it.
  Timer timer(co_await asio::this_coro::executor, deadline);
  const Registered registered(waiting_, timer);
  asio::error_code ended;
  co_await timer.asyncWait(asio::redirect_error(asio::use_awaitable, ended));
  if (ended != asio::error::operation_aborted) co_return false;
  pending_ = false;
  co_return true;
}

Task<> Wakeup::wait() {
  // Waits without a deadline in a frame of its own rather than through
  // waitUntil: a gateway has several coroutines waiting like this.
  if (std::exchange(pending_, false)) co_return;
  Timer timer(co_await asio::this_coro::executor, Clock::time_point::max());
  const Registered registered(waiting_, timer);
  asio::error_code ended;
  while (!std::exchange(pending_, false)) {
    timer.expiresAt(Clock::time_point::max());
    co_await timer.asyncWait(asio::redirect_error(asio::use_awaitable, ended));
  }
}

void Wakeup::notify() {
  pending_ = true;
  // Only a timer still waiting is cancelled; one that has already expired
  // completes as a time-out and the wake-up stays pending.
  if (waiting_ != nullptr) waiting_->cancel();
}

}  // namespace adapter::runtime
