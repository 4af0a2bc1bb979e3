/*
 * Runs iot-trace watch as a child process with its output in a file, and reads that output by
 * rereading the whole file on each call. start returns once the watching notice is in the file.
 * lines keeps only the lines that begin with a brace and parse as JSON. waitFor rescans those
 * every 50 ms until one matches, and interrupt sends SIGINT and waits for the program to end.
 */
#include "e2e/trace_process.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

bool TraceProcess::start(const std::string& password, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{IOT_TRACE_BINARY, "watch"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The password reaches the child through its environment, not its command line.
  process_.start(argv, outputFile_, {{"IOT_ADAPTER_MQTT_PASSWORD", password}, {"IOT_ADAPTER_MQTT_PASSWORD_FILE", ""}});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The whole file is reread every 20 ms until the notice appears or 10 s pass.
  while (output().find("iot-trace: watching ") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string TraceProcess::output() const {
  std::ifstream file(outputFile_);
  // A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<nlohmann::json> TraceProcess::lines() const {
  std::vector<nlohmann::json> lines;
  std::istringstream text(output());
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("{")) continue;  // a notice
    // Parsing with exceptions off: a line caught half written is dropped here and read whole on a
    // later call.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

std::optional<nlohmann::json> TraceProcess::waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& line : lines()) {
      // The first match in file order, so repeated calls with the same matcher return the same
      // line.
      if (match(line)) return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// False when the signal cannot be sent, without waiting, or when the program has not ended within
// 10 s.
bool TraceProcess::interrupt() { return process_.signal(SIGINT) && process_.waitExit(10s); }

std::function<bool(const nlohmann::json&)> LineWithError(const std::string& error) {
  return [error](const nlohmann::json& line) {
    // A line whose error is absent or null never matches, whatever kind is asked for.
    return line.contains("error") && line["error"].is_object() && line["error"].value("kind", "") == error;
  };
}

}  // namespace e2e
