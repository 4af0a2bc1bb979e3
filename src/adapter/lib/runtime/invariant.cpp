/*
 * Ends the process on a broken invariant after a fatal log line naming the place.
 */
#include "adapter/lib/runtime/invariant.h"

#include <cstdlib>

#include "adapter/lib/log/log.h"
#include "adapter/lib/log/standard_error.h"

namespace adapter::runtime {

void InvariantBroken(const char* what, const char* file, int line) noexcept {
  log::Logf(log::Level::Fatal, "invariant broken at %s:%d: %s", file, line, what);
  // Flushed first, since abort skips the normal flushing.
  log::FlushStandardError();
  std::abort();
}

}  // namespace adapter::runtime
