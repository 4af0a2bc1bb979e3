// The adapter end to end with the gateway simulator playing the demo
// building, or another (its fault options as extra arguments).
#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace e2e {

// Returns the whole file as text; a file that cannot be opened reads as empty.
inline std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Rereads the whole file every 20 ms. Text that is already there returns true without waiting,
// because the search runs before the deadline test.
inline bool WaitForText(const std::string& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ReadAll(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class WithSimulator : public AdapterEndToEnd {
 protected:
  void startSimulator(const std::vector<std::string>& extraArguments = {},
                      const std::string& building = DEMO_BUILDING) {
    std::vector<std::string> argv{GATEWAY_SIM_BINARY, "--building", building, "--summary-every", "0"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    simulator_.start(argv, simulatorLog_,
                     {{"IOT_ADAPTER_MQTT_PASSWORD", broker_.password()},
                      {"IOT_ADAPTER_SIGN_KEY", signKey_},
                      {"IOT_ADAPTER_MQTT_PASSWORD_FILE", ""},
                      {"IOT_ADAPTER_SIGN_KEY_FILE", ""}});
    // An ASSERT in a helper returns only from this function, so the calling test goes on unless it
    // checks for the failure.
    ASSERT_TRUE(WaitForText(simulatorLog_, "connected: configuration sent", 10s)) << ReadAll(simulatorLog_);
  }
  // Stops the simulator and returns its final counter line.
  std::string stopSimulator() {
    simulator_.signal(SIGINT);
    EXPECT_TRUE(simulator_.waitExit(10s));
    const std::string output = ReadAll(simulatorLog_);
    const size_t final = output.find("[sim] final ");
    // Takes the text up to the end of the "[sim] final " line. With no newline after it, npos
    // minus the start takes the rest of the text; with no such line at all, the whole log is
    // returned.
    return final == std::string::npos ? output : output.substr(final, output.find('\n', final) - final);
  }

  // Built from the base's broker_, which is constructed before this member.
  const std::string simulatorLog_ = broker_.directory() + "/gateway-sim.log";
  testing_support::ChildProcess simulator_;
};

}  // namespace e2e
