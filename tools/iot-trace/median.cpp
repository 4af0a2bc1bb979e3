/*
 * Finds the median with nth_element; for an even count it averages the upper middle with the
 * largest value before it.
 */
#include "iot-trace/median.h"

#include <algorithm>
#include <cstddef>

namespace iot_trace {

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

}  // namespace iot_trace
