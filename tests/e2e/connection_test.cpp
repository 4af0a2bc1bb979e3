// The adapter's presence on the broker: the retained hello, the hello again
// after the broker restarts, and the retained will when the adapter dies.
#include <unistd.h>

#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

using testing_support::MqttPeer;
using testing_support::OnTopic;
using testing_support::OnTopicWithBody;

// The retained state message a client gets when it subscribes now.
std::optional<testing_support::ReceivedMessage> RetainedState(const testing_support::Broker& broker) {
  MqttPeer late(broker);
  late.subscribe(kStateTopic);
  return late.waitFor(OnTopic(kStateTopic), 3s);
}

TEST_F(AdapterEndToEnd, TheHelloIsRetainedAndTheKilledAdapterLeavesItsRetainedOfflineWill) {
  startAdapter();
  auto hello = RetainedState(broker_);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, kHello);
  EXPECT_TRUE(hello->retained);
  EXPECT_EQ(hello->qos, 1);

  adapter_.process().kill();  // SIGKILL: no chance to say goodbye
  EXPECT_TRUE(platform_->waitFor(OnTopicWithBody(kStateTopic, kWill), 10s)) << "no will";
  auto will = RetainedState(broker_);
  ASSERT_TRUE(will);
  EXPECT_EQ(will->body, kWill);
  EXPECT_TRUE(will->retained);
}

TEST_F(AdapterEndToEnd, AfterABrokerRestartTheAdapterReconnectsAnnouncesItselfAgainAndTakesMessages) {
  startAdapter();
  const std::string clientId = "orvex_iot_adapter_" + std::to_string(adapter_.process().pid()) + "_0";
  const std::vector<std::string> connected{
      "level=info", "msg=\"[PROTOCOL V3]v3客户端与Broker建立连接, client id:" + clientId + "\\n\""};
  ASSERT_TRUE(adapter_.waitForLines(connected));
  publish(ConfigTopic("gw1"), kBreakerConfig);
  ASSERT_EQ(waitForBodies(StatusTopic("gw1"), 1), std::vector<std::string>{Offline(1)});

  broker_.restart();  // forgets every session and retained message
  EXPECT_TRUE(adapter_.waitForLines(
      {"level=warning", "msg=\"[PROTOCOL V3]v3客户端与Broker断开连接, client id:" + clientId + "\\n\""}));
  EXPECT_TRUE(adapter_.waitForLines(connected, 2, 20s)) << "no reconnection";
  ASSERT_EQ(platform_->waitForCount(OnTopicWithBody(kStateTopic, kHello), 2, 20s).size(), 2u) << "no new hello";
  auto hello = RetainedState(broker_);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->retained);

  // Subscribed again: a new gateway's list is applied; the process kept the
  // sub-devices it had, so the old list changes nothing.
  publish(ConfigTopic("gw2"), kSensorConfig);
  EXPECT_EQ(waitForBodies(StatusTopic("gw2"), 1), std::vector<std::string>{Offline(7)});
  publish(ConfigTopic("gw1"), kBreakerConfig);
  EXPECT_TRUE(adapter_.waitForLines({"msg=\"process t:&{/orvex/device/report/gw1/IotCfg ", "sucess\""}, 2));
  EXPECT_EQ(bodies(StatusTopic("gw1")), std::vector<std::string>{Offline(1)});
  EXPECT_TRUE(adapter_.process().running());
}

}  // namespace
}  // namespace e2e
