// The broker hangs (SIGSTOP): the adapter notices the dead connection by
// itself, 30 s of silence and a ping unanswered for 10 s after the last
// traffic, and comes back once the broker runs again.
#include <gtest/gtest.h>

#include <cstdio>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::OnTopicWithBody;

constexpr char kLost[] = "[PROTOCOL V3]v3客户端与Broker断开连接, client id:orvex_iot_adapter_";

TEST(BrokerFreezeTest, AdapterNoticesAFrozenBrokerFortySecondsAfterTheLastTrafficAndRecovers) {
  FaultBed bed;
  bed.startAdapter();
  bed.startSimulator();
  auto& platform = bed.platform();

  // A command answered just before the freeze: the adapter has heard from the
  // broker a moment ago, so its silence starts with the freeze.
  platform.clear();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 1));
  ASSERT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 1), 30s));
  const int greetings = bed.simulatorGreetings();
  const auto frozen = std::chrono::steady_clock::now();
  bed.broker().freeze();
  ASSERT_TRUE(WaitUntil([&] { return bed.countLogLines(kLost) == 1; }, 60s)) << bed.adapterLog();
  const auto noticed = std::chrono::steady_clock::now() - frozen;
  std::printf("[ freeze   ] noticed after %.1f s\n", std::chrono::duration<double>(noticed).count());
  EXPECT_GE(noticed, 35s);
  EXPECT_LE(noticed, 50s);

  std::this_thread::sleep_for(2s);  // frozen a little longer: the adapter's first retries meet it too
  platform.clear();
  bed.broker().thaw();
  ASSERT_TRUE(platform.waitFor(OnTopicWithBody(kStateTopic, kOnline), 60s)) << bed.adapterLog();
  // The simulator is back once it has sent its configuration again.
  ASSERT_TRUE(bed.waitForSimulatorGreeting(greetings, 30s)) << bed.simulatorOutput();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 0));
  EXPECT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 0), 30s));
  // The next poll cycle comes a minute after the last one: the long run only.
  if (LongRun()) {
    EXPECT_TRUE(bed.waitForPollOfEveryDevice(75s));
  }
  EXPECT_TRUE(bed.adapter().running());
}

}  // namespace
}  // namespace faults
