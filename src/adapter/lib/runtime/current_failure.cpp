/*
 * Describes and logs the exception being handled, and never lets a failure while logging escape.
 */
#include "adapter/lib/runtime/current_failure.h"

#include <exception>

#include "adapter/lib/log/log.h"

namespace adapter::runtime {

std::string CurrentFailure() {
  try {
    // Rethrows the active exception only to match its type.
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown failure";
  }
}

void LogFailure(const std::string& what) noexcept {
  try {
    log::Errorf("%s failed: %s", what, CurrentFailure());
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

}  // namespace adapter::runtime
