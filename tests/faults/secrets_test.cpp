// No log of a full run, at the most detailed level, holds the broker password
// or the signing key: not the adapter's, the simulator's or the broker's.
#include <gtest/gtest.h>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::OnTopicWithBody;

TEST(SecretsTest, NoLogOfAFullRunHoldsASecret) {
  FaultBed::Options options;
  options.adapterLevel = "trace";
  FaultBed bed(options);
  bed.startAdapter();
  bed.startSimulator();
  auto& platform = bed.platform();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 0));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 0), 20s));
  platform.clear();
  const int greetings = bed.simulatorGreetings();
  bed.broker().stop();
  bed.startBrokerAgain();
  ASSERT_TRUE(platform.waitFor(OnTopicWithBody(kStateTopic, kOnline), 40s));
  // The simulator is back once it has sent its configuration again.
  ASSERT_TRUE(bed.waitForSimulatorGreeting(greetings, 30s)) << bed.simulatorOutput();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 1));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 1), 20s));

  const std::string logs[][2] = {
      {"adapter", bed.adapterLog()}, {"simulator", bed.simulatorOutput()}, {"broker", bed.broker().log()}};
  // The run did log: a check over empty logs would prove nothing.
  EXPECT_GT(bed.countLogLines("MQTT服务断开，现在重连. opts = "), 0);
  EXPECT_GT(bed.countLogLines("send mqtt msg :" + kSimGateway), 0);
  for (const auto& [name, log] : logs) {
    EXPECT_EQ(log.find(bed.password()), std::string::npos) << "the broker password is in the " << name << " log";
    EXPECT_EQ(log.find(bed.signKey()), std::string::npos) << "the signing key is in the " << name << " log";
  }
}

}  // namespace
}  // namespace faults
