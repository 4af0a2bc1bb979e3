// A platform command through the broker: the control frame, the follow-up
// queries and the state they report.
#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

using std::chrono::steady_clock;

const std::string kSwitchedOff =
    R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":0,"local_opt":true,"power":null}})";

TEST_F(AdapterEndToEnd, ACommandSendsItsFrameAtOnceThenThreeStateQueriesTwoSecondsApart) {
  ScriptedGateway gateway(broker_, "gw1");
  gateway.answer(kBreakerStateQuery, BreakerOnAnswer());
  gateway.answer(kBreakerPowerQuery, BreakerPowerAnswer());
  startAdapter();
  publish(ConfigTopic("gw1"), kBreakerConfig);
  ASSERT_EQ(waitForBodies(StatusTopic("gw1"), 4).size(), 4u) << "the first poll did not end";
  ASSERT_EQ(gateway.frames().size(), 2u);

  gateway.answer(kBreakerStateQuery, BreakerOffAnswer());  // what the breaker says once switched off
  const auto commanded = steady_clock::now();
  publish("/iot/input/gw1", R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":0}})");

  auto command = gateway.waitForFrame(2, 3s);
  ASSERT_TRUE(command) << "no control frame";
  expectSignedFrame(*command, "gw1", 1, 0, kBreakerOffCommand);
  EXPECT_LE(command->arrived - commanded, 1500ms);

  auto previous = command->arrived;
  for (int query = 0; query < 3; ++query) {
    auto followUp = gateway.waitForFrame(3 + query, 6s);
    ASSERT_TRUE(followUp) << "follow-up query " << query + 1 << " missing";
    // Indices 1 and 2 went to the poll and were put back behind the others.
    expectSignedFrame(*followUp, "gw1", 1, 3 + query, kBreakerStateQuery);
    EXPECT_GE(followUp->arrived - previous, 1500ms) << "follow-up query " << query + 1;
    EXPECT_LE(followUp->arrived - previous, 4s) << "follow-up query " << query + 1;
    previous = followUp->arrived;
  }
  auto reports = waitForBodies(StatusTopic("gw1"), 7);
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(reports.begin() + 4, reports.end()),
            (std::vector<std::string>{kSwitchedOff, kSwitchedOff, kSwitchedOff}));

  // Switching on again sends the on frame, with no answer awaited.
  publish("/iot/input/gw1", R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":1}})");
  auto onCommand = gateway.waitForFrame(6, 3s);
  ASSERT_TRUE(onCommand);
  expectSignedFrame(*onCommand, "gw1", 1, 0, kBreakerOnCommand);
}

TEST_F(AdapterEndToEnd, ACommandTheDriverRefusesSendsNothingAndAnUnconfiguredIdIsLogged) {
  ScriptedGateway gateway(broker_, "gw1");
  startAdapter();
  publish(ConfigTopic("gw1"), kBreakerConfig);
  ASSERT_EQ(waitForBodies(StatusTopic("gw1"), 1), std::vector<std::string>{Offline(1)});

  const std::string noSwitch = R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"local_opt":true}})";
  const std::string unknownId = R"({"primative":"IotCtrl","id":9,"singlePhaseAS":{"switch":1}})";
  publish("/iot/input/gw1", noSwitch);
  publish("/iot/input/gw1", unknownId);

  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"ctrl cmd is invalid\""}));
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"can not find sub id:9 of gateway:gw1\""}));
  EXPECT_TRUE(adapter_.waitForLines(
      {"level=warning", "msg=\"process cmd:IotCtrl, dev:gw1, data:" + AsLogged(unknownId) + " failed, ret:-1\""}));
  // A control frame would have been queued ahead of the first poll query.
  auto first = gateway.waitForFrame(0, 6s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->msg, kBreakerStateQuery);
  EXPECT_EQ(first->resIndex, 1);
}

// The Jala breaker needs its pause between the preparing and the switching
// write on the wire, not only inside the adapter.
TEST_F(AdapterEndToEnd, AJalaBreakerGetsItsTwoWritesHalfASecondApartOnTheBroker) {
  ScriptedGateway gateway(broker_, "gw1");
  startAdapter();
  publish(ConfigTopic("gw1"),
          R"({"primative":"IotCfg","iots":[{"id":2,"type":1,"name":"Jala","vID":7,"pID":1,"uri":"modbus://1"}]})");
  ASSERT_EQ(waitForBodies(StatusTopic("gw1"), 1), std::vector<std::string>{Offline(2)});

  // Before the first poll, which would hold the writes behind its query.
  publish("/iot/input/gw1", R"({"primative":"IotCtrl","id":2,"singlePhaseAS":{"switch":1}})");
  auto prepare = gateway.waitForFrame(0, 3s);
  auto change = gateway.waitForFrame(1, 3s);
  ASSERT_TRUE(prepare && change);
  expectSignedFrame(*prepare, "gw1", 2, 0, "010600800155498d");
  expectSignedFrame(*change, "gw1", 2, 0, "0106008101aa580d");
  EXPECT_GE(change->arrived - prepare->arrived, 300ms);
  EXPECT_LE(change->arrived - prepare->arrived, 700ms);
}

}  // namespace
}  // namespace e2e
