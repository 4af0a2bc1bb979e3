// Durations of the device core; tests pass milliseconds instead of seconds.
#pragma once

#include <chrono>

namespace iot::device {

struct Timing {
  std::chrono::milliseconds firstPoll{2000};       // after the gateway block is created
  std::chrono::milliseconds pollInterval{60000};   // after the previous cycle has ended
  std::chrono::milliseconds answerTimeout{4000};   // wait for the answer to one query
};

}  // namespace iot::device
