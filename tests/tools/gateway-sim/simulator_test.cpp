// The simulated gateways answer the adapter's transfer messages on the
// output topic, apply its control frames, and count what they could not use.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "frame_helpers.h"
#include "gateway-sim/simulator.h"

namespace {

using namespace gateway_sim;
using namespace sim_test;

// The state query sub-device 1 answers; the tests compare its answer before and after kOffFrame to
// see the state change.
constexpr const char* kStateQuery = "010400070001800b";
// A control frame sub-device 1 applies without answering; afterwards the event line reports "off".
constexpr const char* kOffFrame = "010601d00004880c";

// One gateway, gw1, with three sub-devices that the transfer messages address by id.
Building Hall() {
  GatewayConfig gateway{"gw1", "Hall", {}};
  gateway.devices.push_back({1, 1, "Hall breaker", 8, 1, "modbus://1"});
  gateway.devices.push_back({2, 8, "Hall air", 1, 1, "modbus://1"});
  // A vendor id the simulator has no model for, so frames to id 3 are counted as unknown instead
  // of answered.
  gateway.devices.push_back({3, 1, "Unknown make", 99, 1, "modbus://3"});
  return Building{{gateway}};
}

// Builds a transfer message with the fixed time stamp kTs, version 3 and the given token; the
// doubled braces are literal braces for fmt. With the default kToken sent on kTopic, the token
// check passes, as badTokens stays 0 in the first test.
std::string Transfer(uint16_t id, int resIndex, const std::string& msg, const std::string& token = kToken) {
  return fmt::format(R"({{"primative":"TTMsg","ts":{},"ver":3,"token":"{}","id":{},"resIndex":{},"msg":"{}"}})", kTs,
                     token, id, resIndex, msg);
}

struct SimulatorTest : ::testing::Test {
  // The settings default lets the derived fixtures below pass their own; kT0 is both the
  // simulator's start and the time of every message sent.
  explicit SimulatorTest(SimSettings settings = {0, 0, kKey, 1}) : simulator(Hall(), settings, kT0) {
    // Collects each reported line so a test can see what a control frame changed.
    simulator.setEventSink([this](const std::string& line) { events.push_back(line); });
  }
  // Returns the simulator's outgoing message, or nothing when it sends none; kTopic addresses gw1.
  std::optional<Outgoing> send(const std::string& body, const std::string& topic = kTopic) {
    return simulator.onControlMessage(topic, body, kT0);
  }
  Simulator simulator;
  std::vector<std::string> events;
};

TEST_F(SimulatorTest, AnswersAQueryOnTheOutputTopicWithTheSameIndex) {
  // The answer goes to gw1's output topic, echoes id and resIndex, and carries no ts, ver or
  // token.
  auto answer = send(Transfer(1, 7, kStateQuery));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->topic, "/iot/output/gw1");
  EXPECT_EQ(answer->body, R"({"primative":"TTMsg","id":1,"resIndex":7,"msg":"010402000178f0"})");
  EXPECT_EQ(simulator.counters().answered, 1u);
  EXPECT_EQ(simulator.counters().badTokens, 0u);
}

TEST_F(SimulatorTest, AppliesAControlFrameWithoutAnsweringAndReportsTheNewState) {
  // A control frame gets no outgoing message; it is counted under commands and reported once
  // through the event sink.
  EXPECT_FALSE(send(Transfer(1, 0, kOffFrame)));
  EXPECT_EQ(simulator.counters().commands, 1u);
  ASSERT_EQ(events.size(), 1u);
  // Only the start of the line is fixed, so the test checks a prefix.
  EXPECT_TRUE(events[0].starts_with("gw1/1 Hall breaker: off, ")) << events[0];
  // The query from the first test now gets a different answer, showing the frame changed the
  // state.
  auto answer = send(Transfer(1, 8, kStateQuery));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"primative":"TTMsg","id":1,"resIndex":8,"msg":"0104020000b930"})");
}

TEST_F(SimulatorTest, CountsBadTokensAndStillAnswers) {
  // A token that does not match and a body with no token field both count as bad tokens, yet both
  // queries are answered.
  EXPECT_TRUE(send(Transfer(1, 9, kStateQuery, "00000000000000000000000000000000")));
  EXPECT_TRUE(send(R"({"primative":"TTMsg","id":1,"resIndex":10,"msg":"010400070001800b"})"));
  EXPECT_EQ(simulator.counters().badTokens, 2u);
  EXPECT_EQ(simulator.counters().answered, 2u);
}

TEST_F(SimulatorTest, CountsFramesNoDeviceUnderstandsAndLeavesThemUnanswered) {
  // Every case must give no answer and add one to unknown, so unknown ends equal to the number of
  // cases. The two bodies without a token differ from an answered query only in id 70000 and
  // resIndex 256.
  const std::pair<std::string, std::string> cases[] = {
      {kTopic, Transfer(9, 1, kStateQuery)},         // no such sub-device
      {kTopic, Transfer(3, 1, kStateQuery)},         // configured, no model
      {kTopic, Transfer(1, 1, "010400990001800b")},  // wrong CRC
      {kTopic, Transfer(1, 1, "01040007000g800b")},  // not hexadecimal
      {kTopic, Transfer(1, 0, "010601d00009880c")},  // control frame it does not take
      {kTopic, "{not json"},
      {kTopic, R"({"id":70000,"resIndex":1,"msg":"010400070001800b"})"},
      {kTopic, R"({"id":1,"resIndex":256,"msg":"010400070001800b"})"},
      {"/orvex/device/control/gw2/TTMsg", Transfer(1, 1, kStateQuery)},  // unknown gateway
      {"/orvex/device/control/gw1/IotCtrl", Transfer(1, 1, kStateQuery)},
  };
  // Topic and body go into the failure message so a failing case can be told apart.
  for (const auto& [topic, body] : cases) EXPECT_FALSE(send(body, topic)) << topic << " " << body;
  EXPECT_EQ(simulator.counters().unknown, std::size(cases));
  EXPECT_EQ(simulator.counters().answered, 0u);
  EXPECT_EQ(simulator.counters().commands, 0u);
}

TEST_F(SimulatorTest, PublishesEveryGatewaysConfiguration) {
  // One message per configured gateway, on its IotCfg report topic, listing the sub-devices in
  // configured order with their fields as given.
  auto messages = simulator.configMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].topic, "/orvex/device/report/gw1/IotCfg");
  EXPECT_EQ(
      messages[0].body,
      R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Hall breaker","vID":8,"pID":1,"uri":"modbus://1"},)"
      R"({"id":2,"type":8,"name":"Hall air","vID":1,"pID":1,"uri":"modbus://1"},)"
      R"({"id":3,"type":1,"name":"Unknown make","vID":99,"pID":1,"uri":"modbus://3"}]})");
  EXPECT_EQ(simulator.counters().configs, 1u);
}

TEST_F(SimulatorTest, RecognisesTheAdapterComingOnline) {
  // Only an AppStateReport whose state is online gives true; offline and a body that is not JSON
  // both give false.
  EXPECT_TRUE(simulator.onAppState(
      R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"online","app_name":"adapter"})"));
  EXPECT_FALSE(simulator.onAppState(
      R"({"primative":"AppStateReport","ts":0,"ver":0,"token":"","state":"offline","app_name":"adapter"})"));
  EXPECT_FALSE(simulator.onAppState("online"));
}

struct DroppingSimulator : SimulatorTest {
  // With the first setting at 1, the query below goes unanswered and is counted as dropped.
  DroppingSimulator() : SimulatorTest(SimSettings{1, 0, kKey, 1}) {}
};

TEST_F(DroppingSimulator, LeavesQueriesUnansweredButStillAppliesCommands) {
  EXPECT_FALSE(send(Transfer(1, 7, kStateQuery)));
  EXPECT_EQ(simulator.counters().dropped, 1u);
  // Dropping touches answers only: the control frame is still applied.
  EXPECT_FALSE(send(Transfer(1, 0, kOffFrame)));
  EXPECT_EQ(simulator.counters().commands, 1u);
}

struct CorruptingSimulator : SimulatorTest {
  // With the second setting at 1, the answer is still sent but its CRC no longer holds.
  CorruptingSimulator() : SimulatorTest(SimSettings{0, 1, kKey, 1}) {}
};

TEST_F(CorruptingSimulator, SendsAnswersWhoseCrcFails) {
  // A query to sub-device 2, the type 8 device; its 19-byte answer is 38 hex digits after the
  // prefix.
  auto answer = send(Transfer(2, 4, "010300020007a5c8"));
  ASSERT_TRUE(answer);
  const std::string prefix = R"({"primative":"TTMsg","id":2,"resIndex":4,"msg":")";
  ASSERT_TRUE(answer->body.starts_with(prefix));
  const Bytes frame = FromHex(answer->body.substr(prefix.size(), 38));
  EXPECT_EQ(frame.size(), 19u);
  // The corrupted answer keeps its length but fails the CRC, and it counts as both answered and
  // corrupted.
  EXPECT_FALSE(CrcHolds(frame));
  EXPECT_EQ(simulator.counters().corrupted, 1u);
  EXPECT_EQ(simulator.counters().answered, 1u);
}

}  // namespace
