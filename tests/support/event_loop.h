// Event loops for tests: run a task to its end on a loop of its own, or keep a
// loop running on a thread of its own while the test watches from outside.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>

#include "adapter/lib/runtime/task.h"

namespace testing_support {

// Runs `task` on a fresh loop until the task has ended (everything it started
// and left running is dropped with the loop); returns the task's result.
template <class T>
T RunToCompletion(adapter::runtime::Task<T> task) {
  asio::io_context loop(1);
  auto result = asio::co_spawn(loop, std::move(task), asio::use_future);
  while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready && loop.run_one() > 0) {
  }
  return result.get();
}

// A loop running on a thread of its own. What lives on the loop is touched
// only through run() and call(), which wait for the loop to do it.
class LoopThread {
 public:
  LoopThread() : work_(asio::make_work_guard(loop_)), thread_([this] { loop_.run(); }) {}
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  adapter::runtime::Executor executor() { return loop_.get_executor(); }
  asio::io_context& context() { return loop_; }

  // Runs `task` on the loop and waits for its result.
  template <class T>
  T run(adapter::runtime::Task<T> task) {
    return asio::co_spawn(loop_, std::move(task), asio::use_future).get();
  }
  // Starts `task` on the loop; its result arrives in the future.
  template <class T>
  std::future<T> start(adapter::runtime::Task<T> task) {
    return asio::co_spawn(loop_, std::move(task), asio::use_future);
  }
  // Calls `f` on the loop and waits for its result.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> job(std::forward<F>(f));
    auto result = job.get_future();
    asio::post(loop_, [&job] { job(); });
    return result.get();
  }

  // Stops the loop and waits for its thread; what is still suspended on it is
  // dropped when the loop is destroyed.
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    loop_.stop();
    thread_.join();
  }

 private:
  asio::io_context loop_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A loop for what lives as long as the test process (clients of the connection
// service are never removed). It is stopped when the process exits and never
// destroyed, so nothing that still points at it dangles.
LoopThread& ProcessLoop();

}  // namespace testing_support
