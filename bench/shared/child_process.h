// The adapter as a child of the observer, so that its start is timed from the
// fork and it cannot outlive the observer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class ChildProcess {
 public:
  // Starts `command` (program and arguments, looked up in PATH) with standard
  // output and error appended to `logFile`. The child gets SIGTERM when the
  // observer dies. A pid of -1 means it could not be started.
  ChildProcess(const std::vector<std::string>& command, const std::string& logFile);
  // Stops the child: SIGTERM, then SIGKILL after `grace`.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once the child has ended (and is reaped).
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  static constexpr std::chrono::milliseconds grace{3000};
};

}  // namespace bench
