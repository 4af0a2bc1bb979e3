// The wall clock in whole seconds since the epoch: the unit of the signing
// times in the adapter's messages, truncated the way the adapter truncates.
#pragma once

#include <chrono>
#include <cstdint>

namespace testing_support {

inline int64_t WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace testing_support
