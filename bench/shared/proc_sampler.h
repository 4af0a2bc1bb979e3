// Samples processes' CPU time and thread counts from /proc at a fixed pace on
// a thread of its own, so that figures can later be read for any window.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bus_log.h"

namespace bench {

struct ProcSample {
  Clock::time_point at;
  double cpuSeconds = 0;  // user + system, all threads
  double systemSeconds = 0;
  long threads = 0;
};

// One reading of /proc/PID/stat; nothing once the process is gone.
std::optional<ProcSample> ReadProcStat(pid_t pid);

struct MemoryFigures {
  long peakResidentKiB = 0;  // VmHWM
  long residentKiB = 0;      // VmRSS
};
std::optional<MemoryFigures> ReadProcMemory(pid_t pid);

class ProcSampler {
 public:
  // Samples every process of `pids`; each is later named by its index.
  ProcSampler(std::vector<pid_t> pids, std::chrono::milliseconds period);
  ~ProcSampler();
  ProcSampler(const ProcSampler&) = delete;
  ProcSampler& operator=(const ProcSampler&) = delete;

  // The last sample taken at or before `at`, and the first at or after it.
  std::optional<ProcSample> before(size_t process, Clock::time_point at) const;
  std::optional<ProcSample> after(size_t process, Clock::time_point at) const;
  // CPU seconds between the samples around [from, to].
  std::optional<double> cpuSeconds(size_t process, Clock::time_point from, Clock::time_point to) const;
  // The most threads seen in samples within [from, to].
  long maxThreads(size_t process, Clock::time_point from, Clock::time_point to) const;

 private:
  void run();

  const std::vector<pid_t> pids_;
  const std::chrono::milliseconds period_;
  mutable std::mutex mutex_;
  std::vector<std::vector<ProcSample>> samples_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace bench
