// A failure planted in the code under test through its log: the first message
// at `level` that contains `part` throws, as if the work that logged it had
// failed there. Tests of work that must outlive a failure of its own use it.
#pragma once

#include <atomic>
#include <string>

#include "adapter/lib/log/log.h"

namespace testing_support {

class PlantedFailure {
 public:
  PlantedFailure(adapter::log::Level level, std::string part);
  ~PlantedFailure();
  PlantedFailure(const PlantedFailure&) = delete;
  PlantedFailure& operator=(const PlantedFailure&) = delete;

  bool fired() const { return fired_; }

 private:
  std::atomic<bool> fired_{false};
  int handle_;
};

}  // namespace testing_support
