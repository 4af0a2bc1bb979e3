// Work on the event loop: every wait of the adapter is a suspension of a
// coroutine on one loop, never a blocked thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "adapter/lib/runtime/clock.h"

namespace adapter::runtime {

using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T, Executor>;

// Starts `task` on `loop` and returns at once; a failure that escapes the task
// is logged (it must never end the process).
void Spawn(Executor loop, Task<> task);

// Suspends the calling coroutine for `duration`.
Task<> Sleep(Clock::duration duration);

// Lets every coroutine that is ready run before the caller goes on.
Task<> Yield();

}  // namespace adapter::runtime
