// A child process for tests (a broker, a client program), tied to the test
// process: it is killed when the test process ends, even by a crash or a
// time-out, so no child outlives its test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills the child (SIGKILL) if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `argv` (argv[0] a path) with the test's environment plus `extraEnv`,
  // standard input from /dev/null, standard output and error appended to
  // `outputFile`. Throws std::runtime_error when the program cannot be started
  // or a child is already running. The child starts in the network namespace
  // of the calling thread, as a fork of that thread would, in a process group
  // of its own.
  void start(const std::vector<std::string>& argv, const std::string& outputFile,
             const std::map<std::string, std::string>& extraEnv = {});

  pid_t pid() const { return pid_; }
  // True until the child has ended (a stopped child still runs).
  bool running();
  // Sends `signal`; false when there is no running child.
  bool signal(int signal);
  // Waits for the child's end; true when it ended (and was reaped) in time.
  bool waitExit(std::chrono::milliseconds timeout);
  // SIGTERM (after SIGCONT, in case it is stopped), then SIGKILL if it has not
  // ended within `grace`; waits for the end.
  void terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // SIGKILL and wait for the end.
  void kill();
  // How the last child ended, as waitpid() told (WIFSIGNALED, WTERMSIG, ...);
  // nothing while it runs.
  std::optional<int> endStatus() const { return endStatus_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> endStatus_;
};

}  // namespace testing_support
