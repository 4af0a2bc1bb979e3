/*
 * Forks and execs a command with its output sent to a log file, checks it without blocking, and on
 * destruction stops it with SIGTERM, then SIGKILL. pid_ stays -1 when the command is empty or the
 * log cannot be opened.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace bench {

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& logFile) {
  if (command.empty()) return;
  std::vector<char*> argv;
  // execvp takes non-const char pointers; the strings of `command` stay valid until the exec.
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of the new program; only the dup2 copies on stdout and
  // stderr survive the exec.
  const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit keeps the child from running the parent's code and
    // destructors.
    _exit(127);
  }
  close(log);
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // reaped_ is kept so that later calls do not wait on a pid that is already reaped.
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

ChildProcess::~ChildProcess() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls every 20 ms, about 150 times within the 3000 ms grace.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running()) {
    kill(pid_, SIGKILL);
    // The blocking wait reaps the killed child.
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace bench
