// The built adapter as a child process of the test, with its secrets in its
// environment and its log (standard error) in a file the test reads.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace e2e {

using namespace std::chrono_literals;

class AdapterProcess {
 public:
  // `logFile` receives the adapter's output.
  AdapterProcess(std::string mqttPassword, std::string signKey, std::string logFile);

  // `environment` is added to the adapter's (NOTIFY_SOCKET, ...).
  void start(const std::vector<std::string>& arguments = {},
             const std::map<std::string, std::string>& environment = {});
  testing_support::ChildProcess& process() { return process_; }

  // Everything the adapter has written so far.
  std::string log() const;
  // The log lines that contain every one of `parts`.
  std::vector<std::string> linesWith(const std::vector<std::string>& parts) const;
  // Waits until `count` log lines contain every one of `parts`.
  bool waitForLines(const std::vector<std::string>& parts, size_t count = 1,
                    std::chrono::milliseconds timeout = 10s) const;

 private:
  std::string mqttPassword_;
  std::string signKey_;
  std::string logFile_;
  testing_support::ChildProcess process_;
};

// A finished run of a program: its exit status and what it wrote.
struct Finished {
  int exitStatus = -1;  // -1: it did not end in time (it was killed)
  std::string output;   // standard output and error together
};

// Runs `argv` to its end with the test's environment, less every
// IOT_ADAPTER_* variable, plus `environment` ("NAME=value" entries).
Finished RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  std::chrono::milliseconds timeout = 10s);

}  // namespace e2e
