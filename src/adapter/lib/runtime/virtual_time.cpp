/*
 * Keeps one virtual time per thread and answers Clock::now() from it, falling back to the steady
 * clock.
 */
#include "adapter/lib/runtime/virtual_time.h"

#include <stdexcept>

namespace adapter::runtime {
namespace {

// Each instance saves the one it replaces and restores it when it ends, so instances nest.
thread_local VirtualTime* installed = nullptr;

}  // namespace

Clock::time_point Clock::now() noexcept {
  if (installed != nullptr) return installed->now();
  return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

// 24 * 365 hours puts the start one year past zero.
VirtualTime::VirtualTime() : now_(std::chrono::hours(24 * 365)), previous_(installed) { installed = this; }

VirtualTime::~VirtualTime() { installed = previous_; }

VirtualTime* VirtualTime::current() noexcept { return installed; }

void VirtualTime::moveTo(Clock::time_point when) {
  if (when < now_) throw std::logic_error("virtual time cannot go back");
  now_ = when;
}

std::optional<Clock::time_point> VirtualTime::nextDeadline() const {
  // Deadlines already reached belong to timers that have fired or will at once.
  auto next = deadlines_.upper_bound(now_);
  // A max() deadline belongs to a wait with no end, such as Wakeup::wait, so it is never a step to
  // take.
  if (next == deadlines_.end() || *next == Clock::time_point::max()) return std::nullopt;
  return *next;
}

}  // namespace adapter::runtime
