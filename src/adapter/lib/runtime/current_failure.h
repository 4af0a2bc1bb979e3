// Failures that escape a driver, a handler or a task are logged and go no
// further: the adapter must outlive any one of them.
#pragma once

#include <string>

namespace adapter::runtime {

// Inside a catch block: what the exception being handled says, or
// "unknown failure" when it is not a std::exception.
std::string CurrentFailure();

// Inside a catch block: logs "<what> failed: <reason>" at error level. Never
// throws, so it may end a callback from C code.
void LogFailure(const std::string& what) noexcept;

// Runs `body` where a failure must go no further than a log line: a handler
// of the loop, or a callback from C code. False when it failed.
template <class F>
bool Guard(const char* what, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    LogFailure(what);
    return false;
  }
}

}  // namespace adapter::runtime
