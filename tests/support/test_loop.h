// The event loop of a test, on the test's own thread and on virtual time: the
// loop's clock stands still until the test moves it, so a test of a timed rule
// runs at the rule's real value in a few milliseconds of real time.
//
//   testing_support::TestLoop loop;
//   auto done = loop.start(SomethingThatWaits());   // runs until it first waits
//   loop.advance(4s);                                // every timer due on the way fires, in order
//   EXPECT_TRUE(done.ready());
//
// Work with real I/O (a real broker) is waited for with runUntil(), which
// waits in real time for the sockets while virtual time stands still.
#pragma once

#include <asio/basic_waitable_timer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "adapter/lib/runtime/clock.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/virtual_time.h"

namespace testing_support {

using adapter::runtime::Clock;

// An io_context whose pending handlers (suspended coroutines) can be destroyed
// on purpose, before what they point at goes: shutdown() of Asio's contexts is
// theirs to call, and this one lends it.
struct OwnedContext : asio::io_context {
  using asio::io_context::io_context;
  using asio::io_context::shutdown;
};

// The outcome of a task started on a TestLoop, once it has ended.
template <class T>
class Started {
 public:
  bool ready() const { return state_->done; }
  // The task's result; throws what the task threw, or when it has not ended.
  T get() {
    if (!state_->done) throw std::logic_error("the task has not ended");
    if (state_->failure) std::rethrow_exception(state_->failure);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  template <class>
  friend class Spawner;
  struct State {
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
class Spawner {
 public:
  static Started<T> spawn(asio::io_context& loop, adapter::runtime::Task<T> task) {
    Started<T> started;
    auto state = started.state_;
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(loop, std::move(task), [state](std::exception_ptr failure) {
        state->failure = failure;
        state->done = true;
      });
    } else {
      asio::co_spawn(loop, std::move(task), [state](std::exception_ptr failure, T value) {
        state->failure = failure;
        if (!failure) state->value.emplace(std::move(value));
        state->done = true;
      });
    }
    return started;
  }
};

class TestLoop {
 public:
  TestLoop() = default;
  ~TestLoop();
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  adapter::runtime::Executor executor() { return loop_.get_executor(); }
  asio::io_context& context() { return loop_; }
  Clock::time_point now() const { return time_.now(); }

  // Runs everything that is ready, and what that makes ready, until nothing is.
  void runUntilIdle();
  // Moves virtual time forward by `duration`, stopping at each deadline on the
  // way and running what became ready there.
  void advance(Clock::duration duration);
  // Moves virtual time from deadline to deadline until `condition` holds; false
  // when it still does not after `limit`.
  bool advanceUntil(const std::function<bool()>& condition, Clock::duration limit);
  // For real I/O: runs the loop, waiting in real time for its sockets, until
  // `condition` holds; virtual time stands still. False after `realLimit`.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

  // Starts `task`; it runs until it first waits.
  template <class T>
  Started<T> start(adapter::runtime::Task<T> task) {
    auto started = Spawner<T>::spawn(loop_, std::move(task));
    runUntilIdle();
    return started;
  }
  // Destroys every coroutine still suspended on the loop. A fixture calls it
  // first thing in its destructor, before what those coroutines point at goes.
  void shutdown();

  // Runs `task` to its end without moving time; throws when it waits for time.
  template <class T>
  T run(adapter::runtime::Task<T> task) {
    auto started = start(std::move(task));
    if (!started.ready()) throw std::logic_error("the task waits for time or I/O; use start() and advance()");
    return started.get();
  }

 private:
  // The reactor looks at its timers only when its own timer descriptor fires,
  // which it arms in real time: a timer due at once, re-armed after each move
  // of virtual time, makes it look.
  void checkTimers();

  // Declared first: the loop's timers leave it their deadlines when they go.
  adapter::runtime::VirtualTime time_;
  OwnedContext loop_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, adapter::runtime::Executor> due_{loop_.get_executor()};
  bool shutDown_ = false;
};

// Runs `task` to its end on a loop of its own, moving virtual time from
// deadline to deadline as long as it waits (a driver's pause passes at once);
// what it started and left running goes with the loop.
template <class T>
T RunToCompletion(adapter::runtime::Task<T> task) {
  TestLoop loop;
  auto started = loop.start(std::move(task));
  loop.advanceUntil([&] { return started.ready(); }, std::chrono::hours(1));
  return started.get();
}

}  // namespace testing_support
