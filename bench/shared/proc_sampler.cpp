/*
 * Samples CPU time and thread counts of listed processes from /proc on a background thread,
 * appending to a time-ordered list per process under a mutex that the queries also take, so
 * windows can be read while sampling goes on. The constructor starts sampling; the destructor
 * stops and joins it.
 */
#include "proc_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

std::optional<ProcSample> ReadProcStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name in parentheses may hold blanks: count fields after it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the ") " after the name, so values[0] is field 3 and field N is values[N - 3].
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // Fields 3.. of proc(5): utime is field 14, stime 15, num_threads 20.
  if (values.size() < 18 || values[0] == "Z") return std::nullopt;
  static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  ProcSample sample;
  sample.at = Clock::now();
  sample.systemSeconds = static_cast<double>(std::stoll(values[12])) / ticksPerSecond;
  sample.cpuSeconds = static_cast<double>(std::stoll(values[11])) / ticksPerSecond + sample.systemSeconds;
  sample.threads = std::stol(values[17]);
  return sample;
}

// A field missing from the file leaves its figure at 0; std::stol skips the blanks after the colon
// and stops at the unit.
std::optional<MemoryFigures> ReadProcMemory(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  if (!file) return std::nullopt;
  MemoryFigures figures;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("VmHWM:")) figures.peakResidentKiB = std::stol(line.substr(6));
    if (line.starts_with("VmRSS:")) figures.residentKiB = std::stol(line.substr(6));
  }
  return figures;
}

// Members initialise in declaration order, so pids_ is set before samples_ is sized, and thread_
// starts last, once every other member exists.
ProcSampler::ProcSampler(std::vector<pid_t> pids, std::chrono::milliseconds period)
    : pids_(std::move(pids)), period_(period), samples_(pids_.size()), thread_([this] { run(); }) {}

ProcSampler::~ProcSampler() {
  stopping_ = true;
  thread_.join();
}

void ProcSampler::run() {
  while (!stopping_) {
    for (size_t i = 0; i < pids_.size(); ++i) {
      // The file is read outside the lock; a process that is gone just stops adding samples.
      if (auto sample = ReadProcStat(pids_[i])) {
        std::lock_guard lock(mutex_);
        samples_[i].push_back(*sample);
      }
    }
    std::this_thread::sleep_for(period_);
  }
}

// Samples are appended in time order, so the scan can stop at the first one later than `at`.
std::optional<ProcSample> ProcSampler::before(size_t process, Clock::time_point at) const {
  std::lock_guard lock(mutex_);
  std::optional<ProcSample> found;
  for (const ProcSample& sample : samples_[process]) {
    if (sample.at > at) break;
    found = sample;
  }
  return found;
}

std::optional<ProcSample> ProcSampler::after(size_t process, Clock::time_point at) const {
  std::lock_guard lock(mutex_);
  for (const ProcSample& sample : samples_[process]) {
    if (sample.at >= at) return sample;
  }
  return std::nullopt;
}

std::optional<double> ProcSampler::cpuSeconds(size_t process, Clock::time_point from, Clock::time_point to) const {
  auto first = before(process, from);
  auto last = after(process, to);
  if (!first || !last) return std::nullopt;
  return last->cpuSeconds - first->cpuSeconds;
}

// 0 when no sample falls in the window.
long ProcSampler::maxThreads(size_t process, Clock::time_point from, Clock::time_point to) const {
  std::lock_guard lock(mutex_);
  long most = 0;
  for (const ProcSample& sample : samples_[process]) {
    if (sample.at >= from && sample.at <= to) most = std::max(most, sample.threads);
  }
  return most;
}

}  // namespace bench
