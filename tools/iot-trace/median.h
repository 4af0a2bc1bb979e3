// The median of round-trip times: the middle value, or the mean of the two
// middle ones.
#pragma once

#include <vector>

namespace iot_trace {

// `values` is not empty.
double Median(std::vector<double> values);

}  // namespace iot_trace
