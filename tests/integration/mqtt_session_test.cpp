// A connected client: subscriptions and hello after every (re)connection, the
// publishing task across an outage, the will.
#include <csignal>

#include "adapter/lib/mqtt/publish_queue.h"
#include "mqtt_fixture.h"
#include "support/child_process.h"

namespace mqtt_testing {
namespace {

using testing_support::MqttPeer;
using testing_support::OnTopic;
using testing_support::OnTopicWithBody;

// A new subscriber sees the retained message, flagged as retained.
std::optional<testing_support::ReceivedMessage> retainedState(const testing_support::Broker& broker) {
  MqttPeer late(broker);
  late.subscribe(kStateTopic);
  return late.waitFor(OnTopic(kStateTopic), 3s);
}

TEST_F(ConnectionServiceTest, SubscribesAndAnnouncesAgainAfterTheBrokerRestarts) {
  broker.start();
  const std::string prefix = uniquePrefix();
  const std::string id = prefix + "_0";
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  for (const char* filter : {"/iot/output/#", "/iot/input/#", "/orvex/device/report/+/IotCfg"}) {
    EXPECT_EQ(logs.count(Level::Debug, std::string("sub topic :") + filter), 1);
  }
  auto hello = retainedState(broker);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, kOnline);
  EXPECT_TRUE(hello->retained);

  MqttPeer platform(broker);
  platform.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
  platform.publish("/iot/output/gw2", R"({"primative":"TTMsg"})");
  platform.publish("/orvex/device/report/gw3/IotCfg", "[]");
  ASSERT_TRUE(waitDelivered(3));

  broker.restart();  // nothing persists: subscriptions and the retained hello are gone
  ASSERT_TRUE(waitUntil([&] { return logs.countContaining("MQTT服务断开，现在重连. opts = ") == 1; }));
  // The first reconnection comes 1 s after the loss.
  ASSERT_TRUE(after(1s, [&] { return logs.count(Level::Info, "client:" + id + " is run now") == 2; }));
  EXPECT_EQ(logs.count(Level::Warn, "[PROTOCOL V3]v3客户端与Broker断开连接, client id:" + id + "\n"), 1);
  const auto lost = [&] {
    for (const auto& line : logs.lines()) {
      if (line.text.rfind("MQTT服务断开，现在重连. opts = ", 0) == 0) return line;
    }
    return testing_support::LoggedLine{Level::Panic, ""};
  }();
  EXPECT_EQ(lost.level, Level::Warn);
  EXPECT_NE(lost.text.find("tcp://127.0.0.1:" + std::to_string(broker.port())), std::string::npos) << lost.text;
  EXPECT_NE(lost.text.find(id), std::string::npos) << lost.text;
  EXPECT_EQ(logs.countContaining(broker.password()), 0);
  EXPECT_EQ(logs.count(Level::Debug, "sub topic :/iot/input/#"), 2);

  hello = retainedState(broker);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, kOnline);
  EXPECT_TRUE(hello->retained);

  ASSERT_TRUE(platform.waitConnected());
  platform.publish("/iot/input/gw4", R"({"primative":"IotCtrl"})");
  ASSERT_TRUE(waitDelivered(4));
  EXPECT_EQ(deliveries.all()[3].topic.ID, "gw4");
}

TEST_F(ConnectionServiceTest, MessagesQueuedDuringAnOutageGoOutInOrderAfterReconnecting) {
  // The messages come back to the client's own subscription: the broker must
  // queue them all for it.
  testing_support::Broker::Options options;
  options.password = broker.password();
  options.extraConfig = "max_queued_messages 0";
  testing_support::Broker roomy(options);
  roomy.start();
  const std::string prefix = uniquePrefix();
  const std::string id = prefix + "_0";
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings(roomy)));

  roomy.stop();
  // The publishing task stops on its own once the client is disconnected.
  ASSERT_TRUE(waitUntil([&] { return logs.count(Level::Warn, "client :" + id + " stop now") == 1; }));
  // Far more than the library keeps in flight at once.
  constexpr int kQueued = 1500;
  for (int n = 0; n < kQueued; ++n) {
    ASSERT_EQ(publish({"/iot/output/gwq", R"({"primative":"TTMsg","n":)" + std::to_string(n) + "}", false}),
              adapter::kRetOK);
  }
  roomy.start();
  loop.advance(1s);  // the first reconnection's pause

  // They come back to the client's own subscription, in the order queued.
  ASSERT_TRUE(waitDelivered(kQueued, 30s));
  const auto& received = deliveries.all();
  for (int n = 0; n < kQueued; ++n) {
    ASSERT_EQ(received[n].body, R"({"primative":"TTMsg","n":)" + std::to_string(n) + "}") << "at " << n;
  }
  EXPECT_EQ(logs.countContaining("send message "), 0);
}

TEST_F(ConnectionServiceTest, BrokerPublishesTheLastWillWhenTheClientProcessIsKilled) {
  broker.start();
  MqttPeer watcher(broker);
  watcher.subscribe(kStateTopic);

  const std::string prefix = uniquePrefix();
  testing_support::ChildProcess client;
  client.start({MQTT_CLIENT_PROCESS, std::to_string(broker.port()), prefix, "2", kStateTopic, kOnline,
                R"({"state":"superseded"})", kOffline},
               broker.directory() + "/client.log", {{"MQTT_TEST_PASSWORD", broker.password()}});
  ASSERT_TRUE(watcher.waitFor(OnTopicWithBody(kStateTopic, kOnline)));
  // Both clients are connected once the broker has logged them.
  ASSERT_TRUE(waitUntil([&] { return broker.log().find(" as " + prefix + "_1 (p2, c1") != std::string::npos; }))
      << broker.log();

  client.kill();
  ASSERT_TRUE(watcher.waitFor(OnTopicWithBody(kStateTopic, kOffline)));
  // A marker after the will: whatever the broker had for the watcher before it has arrived.
  MqttPeer marker(broker);
  marker.publish(kStateTopic, "marker");
  ASSERT_TRUE(watcher.waitFor(OnTopicWithBody(kStateTopic, "marker")));
  auto states = watcher.receivedMatching(OnTopic(kStateTopic));
  states.pop_back();
  ASSERT_EQ(states.size(), 2u) << "one hello and one will: client 1 has neither";
  EXPECT_EQ(states[0].body, kOnline);
  EXPECT_EQ(states[1].body, kOffline);

  const auto will = retainedState(broker);
  ASSERT_TRUE(will);
  EXPECT_EQ(will->body, kOffline);
  EXPECT_TRUE(will->retained);
}

}  // namespace
}  // namespace mqtt_testing
