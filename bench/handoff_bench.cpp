// What it costs this machine to hand work from one thread to another through
// the adapter's BoundedQueue (mutex + condition variable), the step that the
// query path takes several times per query: one thread puts, another waiting
// in take() wakes, takes and answers through a second queue. Reported per
// hand-off (half a round trip), in wall time and in CPU time of both threads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <thread>

#include "adapter/lib/system/utils/bounded_queue.h"

namespace {

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void QueueHandOff(benchmark::State& state) {
  adapter::utils::BoundedQueue<int> there(1);
  adapter::utils::BoundedQueue<int> back(1);
  std::thread echo([&] {
    while (auto value = there.take()) back.put(*value);
  });
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    there.put(1);
    benchmark::DoNotOptimize(back.take());
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  there.close();
  echo.join();
  state.counters["cpu_us_per_handoff"] =
      benchmark::Counter(cpu * 1e6 / (2.0 * static_cast<double>(state.iterations())));
  state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(QueueHandOff)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
