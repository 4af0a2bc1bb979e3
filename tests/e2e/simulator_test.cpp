// The adapter with the gateway simulator playing the demo building: what a
// user of ./run.sh sees, checked through the broker.
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e/device_frames.h"
#include "e2e/with_simulator.h"

namespace e2e {
namespace {

using std::chrono::steady_clock;

struct DemoDevice {
  std::string gateway;
  int id;
  bool environmentSensor;  // its values come as environment readings
};

std::vector<DemoDevice> DemoDevices() {
  std::ifstream file(DEMO_BUILDING);
  const auto building = nlohmann::json::parse(file);
  std::vector<DemoDevice> devices;
  for (const auto& gateway : building.at("gateways")) {
    for (const auto& device : gateway.at("devices")) {
      const int vendor = device.at("vID");
      const int product = device.at("pID");
      devices.push_back(
          {gateway.at("id"), device.at("id"), (vendor == 1 && product == 1) || (vendor == 2 && product == 8)});
    }
  }
  return devices;
}

// A status report of the device with some value in it, not a bare presence.
bool HasValues(const std::string& body, int id) {
  const std::string start = R"({"primative":"IotStatus","online":true,"id":)" + std::to_string(id) + ",";
  return body.starts_with(start);
}

TEST_F(WithSimulator, EveryDemoDeviceIsOnlineWithItsValuesWithinTenSecondsAndABreakerFollowsACommand) {
  startSimulator();
  const auto started = steady_clock::now();
  startAdapter();  // the simulator sends its lists again when the adapter says it is online

  const auto devices = DemoDevices();
  ASSERT_EQ(devices.size(), 14u);
  for (const auto& device : devices) {
    SCOPED_TRACE(device.gateway + " sub-device " + std::to_string(device.id));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + 10s - steady_clock::now());
    auto online = platform_->waitFor(testing_support::OnTopicWithBody(StatusTopic(device.gateway), Online(device.id)),
                                     std::max(left, 0ms));
    EXPECT_TRUE(online) << "not online within 10 s";
    if (device.environmentSensor) continue;
    EXPECT_FALSE(platform_
                     ->receivedMatching([&](const testing_support::ReceivedMessage& m) {
                       return m.topic == StatusTopic(device.gateway) && HasValues(m.body, device.id);
                     })
                     .empty())
        << "no values reported";
  }
  // The two environment sensors of the first floor: the air-quality sensor
  // reports seven readings, the climate sensor temperature and humidity.
  auto readings = waitForBodies(EnvsTopic("gw-first-floor"), 4, 0ms);
  std::set<size_t> sizes;
  for (const auto& body : readings) {
    auto envs = nlohmann::json::parse(body).at("envs");
    if (envs.value("temperature", 0) != 0) sizes.insert(envs.size());
  }
  EXPECT_EQ(sizes, (std::set<size_t>{2, 7})) << ::testing::PrintToString(readings);

  // The lobby breaker, on at start, switched off from the platform.
  const std::string lobby = StatusTopic("gw-ground-floor");
  const std::string lobbyOn = R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":1,)";
  const std::string lobbyOff = R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":0,)";
  auto startsWith = [&](const std::string& start) {
    return
        [&, start](const testing_support::ReceivedMessage& m) { return m.topic == lobby && m.body.starts_with(start); };
  };
  EXPECT_TRUE(platform_->waitFor(startsWith(lobbyOn), 0ms));
  publish("/iot/input/gw-ground-floor", R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":0}})");
  EXPECT_TRUE(platform_->waitFor(startsWith(lobbyOff), 5s)) << "the new state was not reported";

  const std::string summary = stopSimulator();
  EXPECT_NE(summary.find(" commands=1 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" bad_tokens=0 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" unknown=0 "), std::string::npos) << summary;
  EXPECT_NE(ReadAll(simulatorLog_).find("adapter online: configuration sent"), std::string::npos);
}

}  // namespace
}  // namespace e2e
