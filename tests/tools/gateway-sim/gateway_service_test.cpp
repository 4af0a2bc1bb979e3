// The simulator on a real broker: configuration on connection and when the
// adapter comes online, answers to signed frames, commands, delays, and a
// broker that starts late.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/broker.h"
#include "support/mqtt_peer.h"
#include "frame_helpers.h"
#include "gateway-sim/gateway_service.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;
using std::chrono::milliseconds;
using testing_support::Broker;
using testing_support::MqttPeer;
using testing_support::OnTopic;
using testing_support::ReceivedMessage;

// Runs GatewayService against a real broker, with an MqttPeer playing the adapter. The tests check
// that the service sends its configuration on start and again when the adapter reports online,
// answers signed transfer frames, applies commands, counts wrong tokens, holds answers back for a
// set delay, and connects once a late broker starts. kToken matches kKey, the fixed ts 1700000000
// that Transfer writes, and kControlTopic.
constexpr const char* kKey = "abcdefghijklm";
constexpr const char* kControlTopic = "/orvex/device/control/gw1/TTMsg";
constexpr const char* kToken = "86f26d87c81c1df6c81ffdcef0b4192c";  // of kKey, 1700000000, kControlTopic
constexpr const char* kOnline =
    R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"adapter"})";
constexpr const char* kConfig =
    R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Hall breaker","vID":8,"pID":1,"uri":"modbus://1"}]})";

Building Hall() { return Building{{GatewayConfig{"gw1", "Hall", {{1, 1, "Hall breaker", 8, 1, "modbus://1"}}}}}; }

// Builds link settings from the test broker with a fixed client id; the optional delay is how long
// the service holds each answer back.
ServiceSettings Settings(const Broker& broker, milliseconds delay = milliseconds(0)) {
  return ServiceSettings{
      LinkSettings{broker.host(), broker.port(), broker.user(), broker.password(), "gateway-sim-test", {}},
      SimSettings{0, 0, kKey, 1}, delay};
}

// Formats a transfer message with the given resIndex and the hex frame `msg`; the token defaults
// to the valid one.
std::string Transfer(int resIndex, const std::string& msg, const std::string& token = kToken) {
  return fmt::format(R"({{"primative":"TTMsg","ts":1700000000,"ver":3,"token":"{}","id":1,"resIndex":{},"msg":"{}"}})",
                     token, resIndex, msg);
}

const auto IsConfig = OnTopic("/orvex/device/report/gw1/IotCfg");

auto AnswerWithIndex(int resIndex) {
  // The trailing comma keeps index 5 from matching an answer with resIndex 50.
  return [resIndex](const ReceivedMessage& m) {
    return m.topic == "/iot/output/gw1" && m.body.find(fmt::format(R"("resIndex":{},)", resIndex)) != std::string::npos;
  };
}

// The broker, and a peer that plays the adapter: it sees the configurations
// and answers, and sends the frames.
struct GatewayServiceTest : ::testing::Test {
  void SetUp() override {
    // The broker is started before the peer is created, so the peer's subscriptions are in place
    // before any service in a test starts.
    broker.start();
    adapter = std::make_unique<MqttPeer>(broker);
    adapter->subscribe("/orvex/device/report/+/IotCfg");
    adapter->subscribe("/iot/output/#");
  }
  Broker broker;
  std::unique_ptr<MqttPeer> adapter;
};

TEST_F(GatewayServiceTest, PlaysTheGatewayForTheAdapter) {
  GatewayService service(Hall(), Settings(broker));
  ASSERT_FALSE(service.start());

  auto config = adapter->waitFor(IsConfig);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->body, kConfig);

  adapter->publish("/app/orvex/state/AppStateReport", kOnline);
  // The online report makes the service publish its configuration a second time.
  EXPECT_EQ(adapter->waitForCount(IsConfig, 2).size(), 2u);

  adapter->publish(kControlTopic, Transfer(5, "010400070001800b"));
  auto on = adapter->waitFor(AnswerWithIndex(5));
  ASSERT_TRUE(on);
  EXPECT_EQ(on->body, R"({"primative":"TTMsg","id":1,"resIndex":5,"msg":"010402000178f0"})");

  // The resIndex 0 frame is a command whose answer the test does not wait for. The wrong-token
  // read that follows is still answered, and its value differs from the resIndex 5 answer because
  // the command changed the device.
  adapter->publish(kControlTopic, Transfer(0, "010601d00004880c"));
  adapter->publish(kControlTopic, Transfer(6, "010400070001800b", "ffffffffffffffffffffffffffffffff"));
  auto off = adapter->waitFor(AnswerWithIndex(6));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->body, R"({"primative":"TTMsg","id":1,"resIndex":6,"msg":"0104020000b930"})");

  // Two answers (5 and 6), one command, one wrong token, and two configurations: one on connect
  // and one after the online report.
  EXPECT_EQ(service.counters().answered, 2u);
  EXPECT_EQ(service.counters().commands, 1u);
  EXPECT_EQ(service.counters().badTokens, 1u);
  EXPECT_EQ(service.counters().configs, 2u);
}

TEST_F(GatewayServiceTest, HoldsAnswersBackForTheAskedDelay) {
  GatewayService service(Hall(), Settings(broker, milliseconds(300)));
  ASSERT_FALSE(service.start());
  ASSERT_TRUE(adapter->waitFor(IsConfig));

  // Time is measured from the send, so a receipt at 300 ms or later shows the whole delay was
  // applied.
  const auto sent = std::chrono::steady_clock::now();
  adapter->publish(kControlTopic, Transfer(9, "010400070001800b"));
  ASSERT_TRUE(adapter->waitFor(AnswerWithIndex(9)));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(300));
}

TEST(GatewayServiceWithoutBroker, ConnectsOnceTheBrokerComesUp) {
  Broker broker;
  GatewayService service(Hall(), Settings(broker));
  // start succeeds with no broker running. The 300 ms wait makes sure the first connect attempt
  // fails, so passing depends on the retry.
  ASSERT_FALSE(service.start());
  std::this_thread::sleep_for(milliseconds(300));
  broker.start();
  MqttPeer adapter(broker);
  adapter.subscribe("/orvex/device/report/+/IotCfg");
  // Should the simulator have connected before this peer subscribed, the
  // adapter's hello makes it send the configuration again.
  adapter.publish("/app/orvex/state/AppStateReport", kOnline);
  // The first attempt failed; a retry after the back-off must find the broker.
  EXPECT_TRUE(adapter.waitFor(IsConfig, std::chrono::seconds(20)));
}

}  // namespace
