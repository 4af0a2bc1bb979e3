// A histogram of observed values in fixed buckets, as Prometheus reads one:
// a count per upper bound, their sum and their number. Lives on the loop.
#pragma once

#include <cstdint>
#include <vector>

namespace adapter::metrics {

class Histogram {
 public:
  // `bounds`: the buckets' upper bounds, ascending; +Inf is implied.
  explicit Histogram(std::vector<double> bounds);

  void observe(double value);

  const std::vector<double>& bounds() const { return bounds_; }
  // Observations at or below each bound (cumulative), one per bound.
  std::vector<uint64_t> cumulativeCounts() const;
  uint64_t count() const { return count_; }
  double sum() const { return sum_; }

 private:
  std::vector<double> bounds_;
  std::vector<uint64_t> counts_;  // per bucket, not cumulative
  uint64_t count_ = 0;
  double sum_ = 0;
};

}  // namespace adapter::metrics
