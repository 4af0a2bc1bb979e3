// The broker hangs (SIGSTOP) for longer than the keep-alive: the adapter
// notices the dead connection by itself and comes back once the broker runs
// again. A long check: the adapter's keep-alive is 30 s.
#include <gtest/gtest.h>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::OnTopicWithBody;

constexpr char kLost[] = "[PROTOCOL V3]v3客户端与Broker断开连接, client id:orvex_iot_adapter_";

TEST(BrokerFreezeTest, AdapterNoticesAFrozenBrokerAndRecovers) {
  if (!LongRun()) GTEST_SKIP() << "long check: set IOT_LONG_FAULTS=1";
  FaultBed bed;
  bed.startAdapter();
  bed.startSimulator();

  const auto frozen = std::chrono::steady_clock::now();
  const int greetings = bed.simulatorGreetings();
  bed.broker().freeze();
  // Keep-alive 30 s: a missing answer to the ping ends the connection within
  // two keep-alive periods.
  ASSERT_TRUE(WaitUntil([&] { return bed.countLogLines(kLost) == 1; }, 90s)) << bed.adapterLog();
  const auto noticed = std::chrono::steady_clock::now() - frozen;
  std::printf("[ freeze   ] noticed after %lld s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(noticed).count()));
  std::this_thread::sleep_for(5s);
  bed.platform().clear();
  bed.broker().thaw();

  auto& platform = bed.platform();
  ASSERT_TRUE(platform.waitFor(OnTopicWithBody(kStateTopic, kOnline), 120s)) << bed.adapterLog();
  // The simulator is back once it has sent its configuration again.
  ASSERT_TRUE(bed.waitForSimulatorGreeting(greetings, 30s)) << bed.simulatorOutput();
  platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, 0));
  EXPECT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, 0), 30s));
  EXPECT_TRUE(bed.waitForPollOfEveryDevice(75s));
  EXPECT_TRUE(bed.adapter().running());
}

}  // namespace
}  // namespace faults
