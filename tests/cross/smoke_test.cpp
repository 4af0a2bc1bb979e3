// The adapter built for an ARM host (./test.sh --cross), run under qemu-user
// against a native mosquitto, with the native gateway simulator playing the
// demo building: what an installation on such a host must show first.
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/device_frames.h"
#include "e2e/with_simulator.h"

namespace e2e {
namespace {

using testing_support::MqttPeer;
using testing_support::OnTopic;
using testing_support::OnTopicWithBody;
using testing_support::ReceivedMessage;

std::vector<std::pair<std::string, int>> DemoSubDevices() {
  std::ifstream file(DEMO_BUILDING);
  const auto building = nlohmann::json::parse(file);
  std::vector<std::pair<std::string, int>> devices;
  for (const auto& gateway : building.at("gateways")) {
    for (const auto& device : gateway.at("devices")) devices.emplace_back(gateway.at("id"), device.at("id"));
  }
  return devices;
}

std::optional<ReceivedMessage> RetainedState(const testing_support::Broker& broker) {
  MqttPeer late(broker);
  late.subscribe(kStateTopic);
  return late.waitFor(OnTopic(kStateTopic), 5s);
}

// One suite per architecture (CrossSmoke_arm64, ...), so that ctest and
// its output tell the builds apart.
class IOT_CROSS_SUITE : public WithSimulator {};

// Emulation runs the adapter several times slower than the host would; the
// waits are wider than the native tests' accordingly, the checks the same.
TEST_F(IOT_CROSS_SUITE, UnderEmulationEverySubDeviceComesOnlineACommandMakesItsFrameAndHelloAndWillAreRetained) {
  const std::string control = "/orvex/device/control/gw-ground-floor/TTMsg";
  platform_->subscribe(control);
  startSimulator();
  startAdapter();

  auto hello = RetainedState(broker_);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, kHello);
  EXPECT_TRUE(hello->retained);

  const auto devices = DemoSubDevices();
  ASSERT_EQ(devices.size(), 14u);
  for (const auto& [gateway, id] : devices) {
    EXPECT_TRUE(platform_->waitFor(OnTopicWithBody(StatusTopic(gateway), Online(id)), 30s))
        << gateway << " sub-device " << id << " not online";
  }

  // The lobby breaker (gw-ground-floor #1, a UEZ3SINGLE at address 1)
  // switched off: its signed frame goes out, and its new state is reported.
  publish("/iot/input/gw-ground-floor", R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":0}})");
  auto command = platform_->waitFor(
      [](const ReceivedMessage& m) {
        return m.body.find(R"("resIndex":0,)") != std::string::npos &&
               m.topic.find("/gw-ground-floor/") != std::string::npos;
      },
      10s);
  ASSERT_TRUE(command) << "no control frame";
  Frame frame;
  frame.body = command->body;
  frame.ts = nlohmann::json::parse(command->body).at("ts").get<int64_t>();
  expectSignedFrame(frame, "gw-ground-floor", 1, 0, kBreakerOffCommand);
  EXPECT_TRUE(platform_->waitFor(
      [](const ReceivedMessage& m) {
        return m.topic == StatusTopic("gw-ground-floor") &&
               m.body.starts_with(R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":0,)");
      },
      15s))
      << "the new state was not reported";

  const std::string summary = stopSimulator();
  EXPECT_NE(summary.find(" commands=1 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" bad_tokens=0 "), std::string::npos) << summary;

  adapter_.process().kill();  // qemu and the adapter in it, with no goodbye
  EXPECT_TRUE(platform_->waitFor(OnTopicWithBody(kStateTopic, kWill), 10s)) << "no will";
  auto will = RetainedState(broker_);
  ASSERT_TRUE(will);
  EXPECT_EQ(will->body, kWill);
  EXPECT_TRUE(will->retained);
}

}  // namespace
}  // namespace e2e
