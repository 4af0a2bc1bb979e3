/*
 * Starts coroutines on the loop, and lets them sleep on the loop's timer or yield to other ready
 * work.
 */
#include "adapter/lib/runtime/task.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "adapter/lib/runtime/timer.h"

namespace adapter::runtime {

void Spawn(Executor loop, Task<> task) {
  // The completion handler receives the exception that escaped, if any, and logs it rather than
  // letting it propagate.
  asio::co_spawn(std::move(loop), std::move(task), [](const std::exception_ptr& failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      log::Errorf("task failed: %s", CurrentFailure());
    }
  });
}

Task<> Sleep(Clock::duration duration) {
  // Uses the loop's Timer, so under virtual time the sleep registers its deadline.
  Timer timer(co_await asio::this_coro::executor, Clock::now() + duration);
  co_await timer.asyncWait(asio::use_awaitable);
}

Task<> Yield() {
  const auto loop = co_await asio::this_coro::executor;
  co_await asio::post(loop, asio::use_awaitable);
}

}  // namespace adapter::runtime
