// Configuration, offline reports, the first poll and the reports its answers
// give, through the broker, as the platform and two gateways see them.
#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"

namespace e2e {
namespace {

using std::chrono::steady_clock;

TEST_F(AdapterEndToEnd, ConfiguredDevicesAreReportedOfflineThenTheFirstPollBringsThemOnlineWithTheirValues) {
  ScriptedGateway breakerGateway(broker_, "gw1");
  breakerGateway.answer(kBreakerStateQuery, BreakerOnAnswer());
  breakerGateway.answer(kBreakerPowerQuery, BreakerPowerAnswer());
  ScriptedGateway sensorGateway(broker_, "gw2");
  sensorGateway.answer(kSensorQuery, SensorAnswer());
  startAdapter();

  const auto configured = steady_clock::now();
  publish(ConfigTopic("gw1"), kBreakerConfig);
  publish(ConfigTopic("gw2"), kSensorConfig);

  // The first poll of each gateway, about 2 s after its first message.
  auto stateQuery = breakerGateway.waitForFrame(0, 6s);
  auto sensorQuery = sensorGateway.waitForFrame(0, 6s);
  ASSERT_TRUE(stateQuery && sensorQuery) << "no poll query";
  for (const auto& frame : {*stateQuery, *sensorQuery}) {
    EXPECT_GE(frame.arrived - configured, 1500ms);
    EXPECT_LE(frame.arrived - configured, 4s);
  }
  expectSignedFrame(*stateQuery, "gw1", 1, 1, kBreakerStateQuery);
  expectSignedFrame(*sensorQuery, "gw2", 7, 1, kSensorQuery);
  // Once the state is answered, the power is asked next with the next index.
  auto powerQuery = breakerGateway.waitForFrame(1, 6s);
  ASSERT_TRUE(powerQuery);
  expectSignedFrame(*powerQuery, "gw1", 1, 2, kBreakerPowerQuery);

  // Offline when configured, then each answer's values, then online when the
  // poll of the sub-device ends.
  EXPECT_EQ(
      waitForBodies(StatusTopic("gw1"), 4),
      (std::vector<std::string>{
          Offline(1),
          R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})",
          R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":null,"local_opt":null,"power":10000}})",
          Online(1)}));
  EXPECT_EQ(waitForBodies(StatusTopic("gw2"), 3), (std::vector<std::string>{Offline(7), Online(7), Online(7)}));
  EXPECT_EQ(
      waitForBodies(EnvsTopic("gw2"), 2),
      (std::vector<std::string>{
          kZeroReadings,
          R"({"primative":"ThirdPartEnvsReport","envs":{"ch2o":20,"co2":400,"humidity":450,"pm10":65,"pm2dot5":35,"temperature":250,"tvoc":50}})"}));

  // Nothing else reached the gateways: one query outstanding at a time, and
  // the next poll is a minute away.
  EXPECT_EQ(breakerGateway.frames().size(), 2u);
  EXPECT_EQ(sensorGateway.frames().size(), 1u);
}

TEST_F(AdapterEndToEnd, AnUnansweredQueryTimesOutAfterFourSecondsAndTheNextOneFollows) {
  ScriptedGateway gateway(broker_, "gw1");
  gateway.answer(kBreakerPowerQuery, BreakerPowerAnswer());  // the state query stays unanswered
  startAdapter();
  publish(ConfigTopic("gw1"), kBreakerConfig);

  auto stateQuery = gateway.waitForFrame(0, 6s);
  auto powerQuery = gateway.waitForFrame(1, 10s);
  ASSERT_TRUE(stateQuery && powerQuery);
  EXPECT_EQ(stateQuery->msg, kBreakerStateQuery);
  EXPECT_EQ(powerQuery->msg, kBreakerPowerQuery);
  EXPECT_GE(powerQuery->arrived - stateQuery->arrived, 3500ms);
  EXPECT_LE(powerQuery->arrived - stateQuery->arrived, 6s);
  EXPECT_TRUE(adapter_.waitForLines({"level=warning", "msg=\"get query result timeout :gw1, msgID:1\""}));

  // One answered query is enough to be online.
  EXPECT_EQ(
      waitForBodies(StatusTopic("gw1"), 3),
      (std::vector<std::string>{
          Offline(1),
          R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":null,"local_opt":null,"power":10000}})",
          Online(1)}));
}

}  // namespace
}  // namespace e2e
