// Virtual time for a loop under test: while an instance lives, Clock::now()
// on its thread reads the instance's time, which moves only when the test
// moves it. The loop's timers tell it their deadlines, so a test can step
// from one deadline to the next and nothing fires out of order.
#pragma once

#include <optional>
#include <set>

#include "adapter/lib/runtime/clock.h"

namespace adapter::runtime {

class VirtualTime {
 public:
  using Deadlines = std::multiset<Clock::time_point>;

  // Installs itself for the calling thread; time starts at a fixed point far
  // from zero, so "now minus a minute" is a valid time.
  VirtualTime();
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  // The instance of the calling thread, or nullptr (the steady clock is in force).
  static VirtualTime* current() noexcept;

  Clock::time_point now() const noexcept { return now_; }
  // Time never goes back.
  void moveTo(Clock::time_point when);

  // The earliest deadline after now, if any timer waits for one.
  std::optional<Clock::time_point> nextDeadline() const;

  Deadlines::iterator addDeadline(Clock::time_point when) { return deadlines_.insert(when); }
  void removeDeadline(Deadlines::iterator at) { deadlines_.erase(at); }

 private:
  Clock::time_point now_;
  Deadlines deadlines_;
  VirtualTime* previous_;
};

}  // namespace adapter::runtime
