// The loop's clock. In the program it is the steady clock; a test that runs
// its loop on virtual time (VirtualTime) makes it stand still until the test
// moves it, so timed rules are tested at their real values in milliseconds.
#pragma once

#include <chrono>

namespace adapter::runtime {

struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;

  // Virtual time when this thread runs a loop on it, the steady clock otherwise.
  static time_point now() noexcept;
};

}  // namespace adapter::runtime
