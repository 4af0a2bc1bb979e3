// Failures that escape a driver, a handler or a task are logged and go no
// further: the adapter must outlive any one of them.
#pragma once

#include <string>

namespace adapter::runtime {

// Inside a catch block: what the exception being handled says, or
// "unknown failure" when it is not a std::exception.
std::string CurrentFailure();

}  // namespace adapter::runtime
