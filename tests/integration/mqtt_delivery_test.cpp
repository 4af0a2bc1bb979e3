// Received messages: topic parsing, the primitive from the body, what is
// dropped, and the order of delivery.
#include "mqtt_fixture.h"

#include "adapter/lib/mqtt/delivery.h"

namespace mqtt_testing {
namespace {

struct Case {
  std::string topic;
  std::string body;
  bool delivered;
  adapter::topic::Value expected;  // when delivered
};

TEST_F(ConnectionServiceTest, DeliversParsedTopicsWithThePrimitiveOneAtATimeInArrivalOrder) {
  broker.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));

  const std::vector<Case> cases = {
      {"/iot/input/gw1", R"({"devId":"a"})", true, {"/iot/input/gw1", "iot", "input", "gw1", ""}},
      {"/iot/output/gw2",
       R"({"primative":"TTMsg","resIndex":3})",
       true,
       {"/iot/output/gw2", "iot", "output", "gw2", "TTMsg"}},
      {"/iot/input/gw3", R"({"primative":7})", true, {"/iot/input/gw3", "iot", "input", "gw3", ""}},
      {"/iot/input/gw4", R"(["primative","IotCtrl"])", true, {"/iot/input/gw4", "iot", "input", "gw4", ""}},
      {"/iot/input/gw5", R"({"Primative":"IotCtrl"})", true, {"/iot/input/gw5", "iot", "input", "gw5", ""}},
      {"/iot/input/gw1", "not json", false, {}},
      {"/iot/input", "{}", false, {}},
      // The primitive is in the topic: the body is not looked at.
      {"/orvex/device/report/gw6/IotCfg",
       "not json either",
       true,
       {"/orvex/device/report/gw6/IotCfg", "orvex", "output", "gw6", "IotCfg"}},
      {"/iot/input/gw7/IotCtrl",
       R"({"primative":"IotCtrl"})",
       true,
       {"/iot/input/gw7/IotCtrl", "iot", "input", "gw7", "IotCtrl"}},
      // Text no decoder could read as UTF-8 is read as U+FFFD; the rest stands.
      {"/iot/input/gw8",
       "{\"name\":\"\xb6\xcf\xd6\xd0 \\ud800\",\"primative\":\"IotCtrl\"}",
       true,
       {"/iot/input/gw8", "iot", "input", "gw8", "IotCtrl"}},
      // Larger than any configuration can be: dropped unread.
      {"/iot/input/gw9",
       R"({"primative":"IotCtrl","pad":")" + std::string(adapter::mqtt::kMaxInboundBody, 'x') + "\"}",
       false,
       {}},
      // Delivered once the one before it has been read, and so dropped.
      {"/iot/input/gw10", R"({"primative":"IotCtrl"})", true, {"/iot/input/gw10", "iot", "input", "gw10", "IotCtrl"}},
  };
  testing_support::MqttPeer platform(broker);
  std::vector<Case> delivered;
  for (const auto& c : cases) {
    platform.publish(c.topic, c.body);
    if (c.delivered) delivered.push_back(c);
  }

  ASSERT_TRUE(waitDelivered(delivered.size()));
  const auto& received = deliveries.all();
  ASSERT_EQ(received.size(), delivered.size());
  for (size_t i = 0; i < delivered.size(); ++i) {
    SCOPED_TRACE(delivered[i].topic + " " + delivered[i].body);
    EXPECT_EQ(adapter::topic::ToString(received[i].topic), adapter::topic::ToString(delivered[i].expected));
    EXPECT_EQ(received[i].body, delivered[i].body);
  }
  EXPECT_EQ(logs.count(Level::Debug, "接收V3消息：t:/iot/input/gw1,m:{\"devId\":\"a\"}\n"), 1);

  const auto notJson = [&] {
    for (const auto& line : logs.lines()) {
      if (line.text.rfind("[PROTOCOL_V3] json消息反序列化失败, 设备ID:", 0) == 0) return line;
    }
    return testing_support::LoggedLine{Level::Panic, ""};
  }();
  EXPECT_EQ(notJson.level, Level::Warn);
  EXPECT_EQ(notJson.text.rfind("[PROTOCOL_V3] json消息反序列化失败, 设备ID:gw1, error:", 0), 0u) << notJson.text;
  EXPECT_GT(notJson.text.size(), std::string("[PROTOCOL_V3] json消息反序列化失败, 设备ID:gw1, error:\n").size());
  EXPECT_EQ(notJson.text.back(), '\n');
  EXPECT_EQ(logs.count(Level::Error, "get invalid topic :/iot/input m:{}"), 1);
  EXPECT_EQ(logs.count(Level::Warn, "msg of topic:/iot/input/gw9 is too large, " +
                                        std::to_string(adapter::mqtt::kMaxInboundBody + 32) + " bytes (at most " +
                                        std::to_string(adapter::mqtt::kMaxInboundBody) + "), drop it"),
            1);
}

TEST_F(ConnectionServiceTest, RetriesFailedSubscriptionsWhileTheOthersWork) {
  broker.start();
  auto settings = adapterSettings();
  // Refused by the connection at once, on every try.
  settings.Topics.insert(settings.Topics.begin(), adapter::mqtt::Topic{"/iot/bad/#/x"});
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, settings));

  const std::string failed =
      "[PROTOCOL V3]v3客户端关注主题失败, topic(/iot/bad/#/x), error:invalid subscription filter\n";
  EXPECT_EQ(logs.count(Level::Warn, failed), 1);
  // The re-subscription task, started with the connection, tries every 5 s.
  const int tried = logs.count(Level::Error, failed);
  loop.advance(4999ms);
  EXPECT_EQ(logs.count(Level::Error, failed), tried);
  loop.advance(1ms);
  EXPECT_EQ(logs.count(Level::Error, failed), tried + 1);
  loop.advance(5s);
  EXPECT_EQ(logs.count(Level::Error, failed), tried + 2);
  // Only the failed topic is tried again: the broker saw each good one once.
  const std::string log = broker.log();
  const std::string subscribed = prefix + "_0 1 /iot/input/#";
  EXPECT_NE(log.find(subscribed), std::string::npos) << log;
  EXPECT_EQ(log.find(subscribed), log.rfind(subscribed)) << log;

  testing_support::MqttPeer platform(broker);
  platform.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
  ASSERT_TRUE(waitDelivered(1));
}

}  // namespace
}  // namespace mqtt_testing
