// Acts at an exact point of the code under test, found by what it logs: the
// first message at `level` that contains `part` runs `action`, on the thread
// that logs it, before the code goes on. An action that throws plants a
// failure there (PlantedFailure).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "adapter/lib/log/log.h"

namespace testing_support {

class OnLogLine {
 public:
  OnLogLine(adapter::log::Level level, std::string part, std::function<void()> action);
  ~OnLogLine();
  OnLogLine(const OnLogLine&) = delete;
  OnLogLine& operator=(const OnLogLine&) = delete;

  bool fired() const { return fired_; }

 private:
  std::atomic<bool> fired_{false};
  int handle_;
};

// Throws std::runtime_error("planted failure").
void PlantedFailure();

}  // namespace testing_support
