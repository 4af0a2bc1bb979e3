/*
 * Counts observations per fixed upper bound, keeps their total and their sum, and on demand turns
 * per-bucket counts into running totals.
 */
#include "adapter/lib/metrics/histogram.h"

#include <algorithm>

namespace adapter::metrics {

Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size(), 0) {}

void Histogram::observe(double value) {
  const auto bucket = std::lower_bound(bounds_.begin(), bounds_.end(), value);
  // A value above every bound lands in no bucket; only count_ and sum_ see it.
  if (bucket != bounds_.end()) ++counts_[static_cast<size_t>(bucket - bounds_.begin())];
  ++count_;
  sum_ += value;
}

std::vector<uint64_t> Histogram::cumulativeCounts() const {
  std::vector<uint64_t> cumulative(counts_.size());
  uint64_t total = 0;
  for (size_t i = 0; i < counts_.size(); ++i) cumulative[i] = total += counts_[i];
  return cumulative;
}

}  // namespace adapter::metrics
