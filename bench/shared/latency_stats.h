// Order statistics of a set of latency samples, in microseconds.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct LatencySummary {
  size_t count = 0;
  double min = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
  double mean = 0;
};

// Nearest-rank percentiles; an empty set gives all zeros.
LatencySummary Summarize(std::vector<double> samples);

// "prefix_count=N prefix_p50_us=..." lines, one figure a line, for the
// benchmark script to pick up.
std::string FormatFigures(const std::string& prefix, const LatencySummary& summary);

// Writes one sample a line; false when the file cannot be written.
bool WriteSamples(const std::string& path, const std::vector<double>& samples);

}  // namespace bench
