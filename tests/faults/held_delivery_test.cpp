// A handler that waits holds up later deliveries, never the connection. A
// flood of commands for a gateway whose devices never answer fills its send
// queue; the dispatcher then waits minutes for room while the other gateways'
// frames keep flowing, the keep-alive is kept and the broker keeps the
// session. Once the flood is through, a command for another gateway goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "faults/fault_bed.h"

namespace faults {
namespace {

const std::string kSilentGateway = "gw-silent";
const std::string kOtherGateway = "gw-other";
// Each command is followed by three status queries, each waiting out its 4 s:
// 56 commands make 168 queries for a queue of 128, so producers wait for room.
constexpr int kFloodCommands = 56;
// By then the follow-up series have queued their queries.
constexpr auto kFollowUpsQueued = 7s;

// When the query frames for `gateway` arrived, in arrival order. Not their
// signing times: those are wall-clock seconds, which count a pause of the
// machine that the adapter's timers do not.
std::vector<std::chrono::steady_clock::time_point> queryArrivals(const std::vector<ReceivedMessage>& messages,
                                                                 const std::string& gateway) {
  std::vector<std::chrono::steady_clock::time_point> times;
  const auto isQuery = QueryFrame(gateway);
  for (const auto& message : messages) {
    if (isQuery(message)) times.push_back(message.arrivedAt);
  }
  return times;
}

TEST(HeldDeliveryTest, AFloodForASilentGatewayHoldsUpDeliveriesButNeverTheConnection) {
  FaultBed::Options options;
  options.adapterLevel = "info";
  FaultBed bed(options);
  bed.startAdapter();
  auto& platform = bed.platform();
  platform.publish("/orvex/device/report/" + kSilentGateway + "/IotCfg", BreakerConfig(1, 1));
  // Its poll sends one query every 4 s, for longer than the test runs.
  platform.publish("/orvex/device/report/" + kOtherGateway + "/IotCfg", BreakersConfig(64));
  ASSERT_TRUE(platform.waitFor(QueryFrame(kOtherGateway), 15s));

  for (int command = 0; command < kFloodCommands; ++command) {
    platform.publish("/iot/input/" + kSilentGateway, SwitchCommand(1, command % 2));
  }
  std::this_thread::sleep_for(kFollowUpsQueued);
  // This one finds the queue full behind the waiting follow-ups: the
  // dispatcher waits, and with it the command for the other gateway.
  platform.publish("/iot/input/" + kSilentGateway, SwitchCommand(1, 1));
  const auto held = std::chrono::steady_clock::now();
  const auto framesBefore = queryArrivals(platform.received(), kOtherGateway).size();
  platform.publish("/iot/input/" + kOtherGateway, SwitchCommand(1, 1));

  ASSERT_TRUE(platform.waitFor(Frame(kOtherGateway, kBreakerOnFrame), 300s)) << "the command never went out";
  const auto waited = std::chrono::steady_clock::now() - held;
  EXPECT_GE(waited, 120s) << "the dispatcher did not wait for room";

  const auto received = platform.received();
  const auto times = queryArrivals(received, kOtherGateway);
  ASSERT_GT(times.size(), framesBefore + 20);
  std::chrono::steady_clock::duration longestGap{};
  for (size_t i = framesBefore + 1; i < times.size(); ++i) longestGap = std::max(longestGap, times[i] - times[i - 1]);
  // One query every 4 s answer wait; 6 s leaves room for a loaded machine.
  EXPECT_LE(longestGap, 6s) << "the other gateway's queries stalled";

  EXPECT_EQ(platform.receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOnline)).size(), 1u)
      << "the adapter announced itself again";
  EXPECT_TRUE(platform.receivedMatching(testing_support::OnTopicWithBody(kStateTopic, kOffline)).empty())
      << "the broker published the will";
  EXPECT_EQ(bed.broker().log().find("exceeded timeout"), std::string::npos) << "the keep-alive was lost";
  EXPECT_EQ(bed.countLogLines("v3客户端与Broker断开连接"), 0);
  std::printf("[ held     ] dispatcher held %lld s; %zu queries of the other gateway meanwhile, longest gap %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()),
              times.size() - framesBefore,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));
}

}  // namespace
}  // namespace faults
