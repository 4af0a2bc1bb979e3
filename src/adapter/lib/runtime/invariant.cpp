#include "adapter/lib/runtime/invariant.h"

#include <cstdlib>

#include "adapter/lib/log/log.h"
#include "adapter/lib/log/standard_error.h"

namespace adapter::runtime {

void InvariantBroken(const char* what, const std::source_location& where) noexcept {
  log::Logf(log::Level::Fatal, "invariant broken at %s:%d: %s", where.file_name(), static_cast<int>(where.line()), what);
  log::FlushStandardError();
  std::abort();
}

}  // namespace adapter::runtime
