/*
 * Summarize sorts its own copy of the samples and reads order statistics from it. FormatFigures
 * renders a summary as key=value lines, and WriteSamples writes the raw samples to a file.
 */
#include "latency_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace bench {
namespace {

double NearestRank(const std::vector<double>& sorted, double percent) {
  // With 200 samples, p99 gives ceil(198) = 198, which is index 197. With 5 samples, p50 gives
  // ceil(2.5) = 3, the middle one. The clamp turns a rank of 0 into 1.
  const auto rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

LatencySummary Summarize(std::vector<double> samples) {
  LatencySummary summary;
  // Returning here also keeps NearestRank from indexing an empty vector.
  if (samples.empty()) return summary;
  std::sort(samples.begin(), samples.end());
  summary.count = samples.size();
  summary.min = samples.front();
  summary.max = samples.back();
  summary.p50 = NearestRank(samples, 50);
  summary.p90 = NearestRank(samples, 90);
  summary.p99 = NearestRank(samples, 99);
  summary.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return summary;
}

std::string FormatFigures(const std::string& prefix, const LatencySummary& s) {
  // {0} repeats the prefix on every line, as in "rtt_count=5000".
  return fmt::format(
      "{0}_count={1}\n{0}_min_us={2:.1f}\n{0}_p50_us={3:.1f}\n{0}_p90_us={4:.1f}\n{0}_p99_us={5:.1f}\n"
      "{0}_max_us={6:.1f}\n{0}_mean_us={7:.1f}\n",
      prefix, s.count, s.min, s.p50, s.p90, s.p99, s.max, s.mean);
}

bool WriteSamples(const std::string& path, const std::vector<double>& samples) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  for (double sample : samples) std::fprintf(file, "%.2f\n", sample);
  // The fclose result is checked because write errors of buffered output can appear only at close.
  return std::fclose(file) == 0;
}

}  // namespace bench
