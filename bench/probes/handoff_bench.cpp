// What it costs this machine to hand work from one task to another, the step a
// query takes between reading its answer and writing its report and next
// frame, in the two ways the adapter has done it:
//   ThreadHandOff: one thread puts into a queue (mutex + condition variable)
//     and wakes another waiting in take(), which answers through a second
//     queue (the thread-per-gateway design);
//   LoopHandOff: one coroutine wakes another waiting on the same event loop,
//     which answers the same way (the adapter now). As in the adapter, whose
//     connection ticks once a second for its keep-alive, a timer is armed.
// Reported per hand-off (half a round trip), in wall time and in CPU time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"

namespace {

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportPerHandOff(benchmark::State& state, double cpuSeconds) {
  state.counters["cpu_us_per_handoff"] =
      benchmark::Counter(cpuSeconds * 1e6 / (2.0 * static_cast<double>(state.iterations())));
  state.SetItemsProcessed(2 * state.iterations());
}

// One place, shared between threads.
class Mailbox {
 public:
  void put(int value) {
    {
      std::lock_guard lock(mutex_);
      value_ = value;
    }
    changed_.notify_one();
  }
  int take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_.has_value(); });
    return *std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> value_;
};

void ThreadHandOff(benchmark::State& state) {
  Mailbox there;
  Mailbox back;
  std::thread echo([&] {
    for (int value; (value = there.take()) >= 0;) back.put(value);
  });
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    there.put(1);
    benchmark::DoNotOptimize(back.take());
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  there.put(-1);
  echo.join();
  ReportPerHandOff(state, cpu);
}
BENCHMARK(ThreadHandOff)->UseRealTime()->MinTime(1.0);

// Two coroutines on one loop, each waking the other in turn.
struct PingPong {
  adapter::runtime::Wakeup there;
  adapter::runtime::Wakeup back;
  long rounds = 0;
  asio::steady_timer* keepAlive = nullptr;
};

adapter::runtime::Task<> Echo(PingPong& game, long rounds) {
  for (long round = 0; round < rounds; ++round) {
    co_await game.there.wait();
    game.back.notify();
  }
}

adapter::runtime::Task<> Ask(PingPong& game, long rounds) {
  for (long round = 0; round < rounds; ++round) {
    game.there.notify();
    co_await game.back.wait();
    ++game.rounds;
  }
  game.keepAlive->cancel();
}

void LoopHandOff(benchmark::State& state) {
  const long rounds = 20000;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    asio::io_context loop(1);
    asio::steady_timer keepAlive(loop, std::chrono::seconds(1));
    keepAlive.async_wait([](const asio::error_code&) {});
    PingPong game;
    game.keepAlive = &keepAlive;
    asio::co_spawn(loop, Echo(game, rounds), asio::detached);
    asio::co_spawn(loop, Ask(game, rounds), asio::detached);
    state.ResumeTiming();
    const double cpuStart = ProcessCpuSeconds();
    loop.run();
    cpu += ProcessCpuSeconds() - cpuStart;
    benchmark::DoNotOptimize(game.rounds);
  }
  state.counters["cpu_us_per_handoff"] =
      benchmark::Counter(cpu * 1e6 / (2.0 * static_cast<double>(rounds * state.iterations())));
  state.SetItemsProcessed(2 * rounds * state.iterations());
}
BENCHMARK(LoopHandOff)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
