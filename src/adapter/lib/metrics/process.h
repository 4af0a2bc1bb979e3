// The standard process metrics (process_cpu_seconds_total, ...), read from
// /proc/self at each scrape.
#pragma once

#include <cstdint>
#include <optional>

#include "adapter/lib/metrics/exposition.h"

namespace adapter::metrics {

struct ProcessFigures {
  double cpuSeconds = 0;  // user and system
  uint64_t residentBytes = 0;
  uint64_t virtualBytes = 0;
  uint64_t openFds = 0;
  uint64_t maxFds = 0;
  double startTimeSeconds = 0;  // since the Unix epoch
};

// None when /proc cannot be read.
std::optional<ProcessFigures> ReadProcessFigures();

void WriteProcessMetrics(Exposition& out, const ProcessFigures& figures);

}  // namespace adapter::metrics
