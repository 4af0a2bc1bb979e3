// The adapter under the service manager: ready once its first connection
// attempt has ended, the watchdog's pings from its loop, and a status line.
#include "e2e/device_frames.h"
#include "e2e/e2e_fixture.h"
#include "support/notify_socket.h"

namespace e2e {
namespace {

// Sent as WATCHDOG_USEC in microseconds, so 2 s becomes "2000000".
constexpr auto kWatchdogPeriod = 2s;

class UnderTheServiceManager : public AdapterEndToEnd {
 protected:
  void startNotifying() {
    // NOTIFY_SOCKET points the adapter at the test's socket, as a service manager's would.
    adapter_.start({}, {{"NOTIFY_SOCKET", manager_.address()},
                        {"WATCHDOG_USEC", std::to_string(std::chrono::microseconds(kWatchdogPeriod).count())}});
  }
  testing_support::NotifySocket manager_;
};

TEST_F(UnderTheServiceManager, ReadyOnceConnectedThenPingsAndAStatusThatFollowsTheGateways) {
  startNotifying();
  // Readiness is awaited before the online message, so readiness does not wait for that message.
  ASSERT_TRUE(manager_.receiveContaining("READY=1", 10s)) << "not ready";
  ASSERT_TRUE(platform_->waitFor(testing_support::OnTopicWithBody(kStateTopic, kHello), 10s));
  publish(ConfigTopic("gw1"), kBreakerConfig);
  // One configured gateway with one sub-device, reported offline until a poll answers.
  EXPECT_TRUE(
      manager_.receiveContaining("STATUS=connected to the broker; 1 gateways, 0 sub-devices online, 1 offline", 15s));

  std::vector<std::chrono::steady_clock::time_point> pings;
  while (pings.size() < 3) {
    // Each ping must come within twice the period, or the pings count as stopped.
    const auto ping = manager_.receiveContaining("WATCHDOG=1", 2 * kWatchdogPeriod);
    ASSERT_TRUE(ping) << "the pings stopped";
    pings.push_back(ping->arrivedAt);
  }
  // Gaps below one period show the adapter pings more often than the 2 s watchdog allows.
  for (size_t i = 1; i < pings.size(); ++i) EXPECT_LT(pings[i] - pings[i - 1], kWatchdogPeriod);
}

TEST_F(UnderTheServiceManager, ReadyAfterAFailedFirstAttemptWhileItRetries) {
  // With the broker stopped first, the adapter's first connection attempt fails.
  broker_.stop();
  startNotifying();
  ASSERT_TRUE(manager_.receiveContaining("READY=1", 10s)) << "not ready";
  EXPECT_TRUE(manager_.receiveContaining("STATUS=not connected to the broker; 0 gateways", 10s));
  // The adapter logs the failed attempt and retries every 5 s.
  EXPECT_TRUE(adapter_.waitForLines({"[DEVICE]连接MQTT服务(127.0.0.1:8883)失败,5秒后重试"}));
}

}  // namespace
}  // namespace e2e
