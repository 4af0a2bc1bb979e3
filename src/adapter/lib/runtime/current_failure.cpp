#include "adapter/lib/runtime/current_failure.h"

#include <exception>

namespace adapter::runtime {

std::string CurrentFailure() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace adapter::runtime
