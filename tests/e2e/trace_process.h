// The built iot-trace watching the test's broker as a child process, its
// output (lines, and its notices on standard error) in a file the test reads.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace e2e {

class TraceProcess {
 public:
  explicit TraceProcess(std::string outputFile) : outputFile_(std::move(outputFile)) {}

  // Starts `iot-trace watch` with `arguments` and the broker password in its
  // environment; returns once it watches (false when it did not in time).
  bool start(const std::string& password, const std::vector<std::string>& arguments);

  std::string output() const;
  // The JSON lines printed so far (of a --json watch).
  std::vector<nlohmann::json> lines() const;
  // The first JSON line that matches, once it is there.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout) const;
  // Ctrl-C: the summary is printed and the program ends; true when it ended
  // in time.
  bool interrupt();

 private:
  std::string outputFile_;
  testing_support::ChildProcess process_;
};

// A JSON line of the given kind whose error kind is `error` (null: none).
std::function<bool(const nlohmann::json&)> LineWithError(const std::string& error);

}  // namespace e2e
