// The broker goes away again and again, killed or ended in order, while the
// adapter polls a simulated gateway: after every return the adapter is
// connected, subscribed and announced again, still knows each gateway's
// devices and goes on polling, on one thread, and its memory does not grow.
#include <gtest/gtest.h>

#include <thread>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::OnTopicWithBody;

const std::string kPeerGateway = "gw-peer";

TEST(BrokerRestartTest, AdapterComesBackAfterEveryRestart) {
  const int restarts = LongRun() ? 10 : 3;
  FaultBed bed;
  bed.startAdapter();
  bed.startSimulator();
  auto& platform = bed.platform();
  // This gateway is configured once and never again, so after a restart only
  // the adapter can still know its breaker.
  GarbledGateway peerGateway(bed.broker(), kPeerGateway);
  platform.publish("/orvex/device/report/" + kPeerGateway + "/IotCfg", BreakerConfig(1, 1));
  platform.publish("/iot/input/" + kPeerGateway, SwitchCommand(1, 1));
  ASSERT_TRUE(platform.waitFor(Frame(kPeerGateway, kBreakerOnFrame), 10s)) << bed.adapterLog();
  QuietLevels warmUp(bed.adapter().pid());
  std::this_thread::sleep_for(LongRun() ? 30s : 9s);
  const ProcessStatus before = warmUp.stop();

  for (int restart = 1; restart <= restarts; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    platform.clear();
    const int greetings = bed.simulatorGreetings();
    if (restart % 2 == 1) {
      bed.broker().kill();  // as a crash would
      bed.startBrokerAgain();
    } else {
      bed.broker().stop();
      bed.startBrokerAgain();
    }
    // Announced again (a fresh broker keeps nothing, so this hello is new).
    ASSERT_TRUE(platform.waitFor(OnTopicWithBody(kStateTopic, kOnline), 40s)) << bed.adapterLog();
    // Subscribed again, and the breaker configured before is still known.
    const int state = restart % 2;
    platform.publish("/iot/input/" + kPeerGateway, SwitchCommand(1, state));
    EXPECT_TRUE(platform.waitFor(Frame(kPeerGateway, state == 1 ? kBreakerOnFrame : kBreakerOffFrame), 10s));
    // The simulated gateway is served: its breaker switches, and the
    // follow-up query reports the new state. (The simulator reconnects on
    // its own schedule; greeting the adapter shows it is back.)
    ASSERT_TRUE(bed.waitForSimulatorGreeting(greetings, 30s)) << bed.simulatorOutput();
    platform.publish("/iot/input/" + kSimGateway, SwitchCommand(kSimBreaker, state));
    EXPECT_TRUE(platform.waitFor(OnlineStatus(kSimGateway, kSimBreaker, state), 20s));
    if (LongRun()) {
      EXPECT_TRUE(bed.waitForPollOfEveryDevice(75s));
    }
    ASSERT_TRUE(bed.adapter().running());
    std::printf("[ restarts ] %d survived\n", restart);
  }
  // Polling goes on after the last restart.
  QuietLevels end(bed.adapter().pid());
  EXPECT_TRUE(bed.waitForPollOfEveryDevice(75s));
  std::this_thread::sleep_for(5s);
  const ProcessStatus after = end.stop();

  EXPECT_EQ(bed.countLogLines("[PROTOCOL V3]v3客户端与Broker断开连接, client id:orvex_iot_adapter_"), restarts);
  EXPECT_EQ(bed.countLogLines("[PROTOCOL V3]v3客户端与Broker建立连接, client id:orvex_iot_adapter_"), restarts + 1);
  EXPECT_EQ(after.threads, 1) << "the adapter runs on one thread";
  std::printf("[ memory   ] VmRSS %ld kB before, %ld kB after %d restarts; VmHWM %ld kB; threads %d\n", before.rssKb,
              after.rssKb, restarts, after.hwmKb, after.threads);
  EXPECT_LE(after.rssKb, before.rssKb * 11 / 10) << "resident memory grew by more than 10 %";
}

}  // namespace
}  // namespace faults
