// Connecting: the first attempt, the retry every 5 s, the 30 s connect
// time-out, registration of clients.
#include <chrono>

#include "adapter/lib/mqtt/publish_queue.h"
#include "mqtt_fixture.h"

namespace mqtt_testing {
namespace {

const std::string kRetryLine = "[DEVICE]连接MQTT服务(127.0.0.1:8883)失败,5秒后重试\n";

std::string connectErrorLine(const testing_support::Broker& broker, const std::string& error) {
  return "[PROTOCOL V3]v3客户端连接Broker失败, 地址:tcp://127.0.0.1:" + std::to_string(broker.port()) +
         ", error:" + error;
}

TEST_F(ConnectionServiceTest, RetriesEveryFiveSecondsUntilTheBrokerAppearsThenPublishesWhatWasQueuedInOrder) {
  const std::string prefix = uniquePrefix();
  const std::string id = prefix + "_0";
  const std::string refused = connectErrorLine(broker, "Connection refused");
  ASSERT_EQ(registerClients(prefix, 1, deliveries.handler(), adapterSettings()), adapter::kRetOK);
  EXPECT_GE(logs.count(Level::Error, refused), 1);

  // Sent to one of the client's own subscriptions: they come back to its
  // callback once it has connected and subscribed.
  const std::vector<std::string> queued = {R"({"primative":"IotCtrl","n":1})", R"({"primative":"IotCtrl","n":2})",
                                           R"({"primative":"IotCtrl","n":3})"};
  for (const auto& body : queued) ASSERT_EQ(publish({"/iot/input/gwq", body, false}), adapter::kRetOK);

  // The first retry follows the failed attempt at once; each failed retry
  // logs the connect error and the retry line, then pauses 5 s.
  ASSERT_TRUE(waitUntil([&] { return logs.count(Level::Error, kRetryLine) == 1; }));
  EXPECT_EQ(logs.count(Level::Error, refused), 2);
  loop.advance(4999ms);
  EXPECT_EQ(logs.count(Level::Error, refused), 2);
  ASSERT_TRUE(after(1ms, [&] { return logs.count(Level::Error, kRetryLine) == 2; }));
  EXPECT_EQ(logs.count(Level::Error, refused), 3);

  broker.start();
  loop.advance(5s);
  ASSERT_TRUE(waitConnected(id));
  ASSERT_TRUE(waitDelivered(queued.size()));
  const auto& received = deliveries.all();
  for (size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(received[i].body, queued[i]);
    EXPECT_EQ(received[i].topic.ID, "gwq");
    EXPECT_EQ(received[i].topic.Primitive, "IotCtrl");
  }
  EXPECT_EQ(logs.count(Level::Error, refused), 3);
  EXPECT_EQ(logs.count(Level::Error, kRetryLine), 2);
}

TEST_F(ConnectionServiceTest, BrokerThatDoesNotAnswerIsGivenUpAfterThirtySecondsAndRetried) {
  broker.start();
  broker.freeze();
  const std::string prefix = uniquePrefix();
  const std::string timedOut = connectErrorLine(broker, "connect timed out");
  auto registered = loop.start(service.RegisterSubscribeHandler(prefix, 1, deliveries.handler(), adapterSettings()));
  loop.advance(29999ms);
  EXPECT_FALSE(registered.ready());
  loop.advance(1ms);
  ASSERT_TRUE(registered.ready());
  EXPECT_EQ(logs.count(Level::Error, timedOut), 1);
  // The retry follows at once and waits its 30 s too, then the pause of 5 s.
  loop.advance(30s);
  EXPECT_EQ(logs.count(Level::Error, timedOut), 2);
  EXPECT_EQ(logs.count(Level::Error, kRetryLine), 1);

  broker.thaw();
  loop.advance(5s);
  ASSERT_TRUE(waitRunning(prefix + "_0"));
  testing_support::MqttPeer late(broker);
  late.subscribe(kStateTopic);
  const auto state = late.waitFor(testing_support::OnTopic(kStateTopic));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->body, kOnline);
}

TEST_F(ConnectionServiceTest, WrongPasswordIsAFailedConnectionRetriedAndNeverLogged) {
  broker.start();
  const std::string wrongPassword = testing_support::Broker::RandomPassword();
  adapter::mqtt::service wrong(loop.executor(), queue, wrongPassword);
  const std::string prefix = uniquePrefix();
  ASSERT_EQ(registerClients(wrong, prefix, 1, deliveries.handler(), adapterSettings()), adapter::kRetOK);

  const std::string refused = connectErrorLine(broker, "Connection Refused: not authorised.");
  ASSERT_TRUE(waitUntil([&] { return logs.count(Level::Error, kRetryLine) == 1; }));
  ASSERT_TRUE(after(5s, [&] { return logs.count(Level::Error, kRetryLine) == 2; }));
  EXPECT_EQ(logs.count(Level::Error, refused), 3);
  EXPECT_EQ(logs.count(Level::Info, connectedLine(prefix + "_0")), 0);
  EXPECT_EQ(logs.countContaining(wrongPassword), 0);
  EXPECT_EQ(logs.countContaining(broker.password()), 0);
}

TEST_F(ConnectionServiceTest, SecondRegistrationOfAnIdCreatesNothing) {
  broker.start();
  const std::string prefix = uniquePrefix();
  const std::string id = prefix + "_0";
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));

  Deliveries second;
  EXPECT_EQ(registerClients(prefix, 1, second.handler(), adapterSettings()), adapter::kRetOK);
  EXPECT_EQ(logs.count(Level::Info, "[PROTOCOL V3]id为" + id + "的v3客户端已创建\n"), 1);

  // One connection only: a second client with the id would take over the
  // broker's session of the first.
  testing_support::MqttPeer platform(broker);
  platform.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
  ASSERT_TRUE(waitDelivered(1));
  EXPECT_EQ(second.size(), 0u);
  EXPECT_EQ(logs.count(Level::Info, connectedLine(id)), 1);
  const std::string log = broker.log();
  EXPECT_EQ(log.find(" as " + id + " "), log.rfind(" as " + id + " ")) << log;
}

TEST_F(ConnectionServiceTest, OnlyTheFirstOfSeveralClientsSubscribesAndAnnounces) {
  broker.start();
  testing_support::MqttPeer watcher(broker);
  watcher.subscribe(kStateTopic);
  const std::string prefix = uniquePrefix();
  ASSERT_EQ(registerClients(prefix, 2, deliveries.handler(), adapterSettings()), adapter::kRetOK);
  ASSERT_TRUE(waitRunning(prefix + "_0"));
  ASSERT_TRUE(waitRunning(prefix + "_1"));

  // A message for the clients, then a marker: once the marker has come back
  // to the watcher, the broker has passed on the message to every subscriber.
  testing_support::MqttPeer platform(broker);
  platform.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
  platform.publish(kStateTopic, "marker");
  ASSERT_TRUE(watcher.waitFor(testing_support::OnTopicWithBody(kStateTopic, "marker")));
  ASSERT_TRUE(waitDelivered(1));
  loop.runUntilIdle();
  EXPECT_EQ(deliveries.size(), 1u) << "client 1 has no subscriptions";
  EXPECT_EQ(watcher.receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOnline)).size(), 1u)
      << "client 1 has no hello";
  EXPECT_EQ(logs.countContaining("sub topic :"), 3);
}

}  // namespace
}  // namespace mqtt_testing
