// The adapter killed without warning: the broker tells everyone at once, with
// the adapter's retained "offline" will.
#include <gtest/gtest.h>

#include "faults/fault_bed.h"

namespace faults {
namespace {

using testing_support::MqttPeer;
using testing_support::OnTopic;
using testing_support::OnTopicWithBody;

TEST(AdapterKillTest, BrokerPublishesTheRetainedOfflineWillAtOnce) {
  FaultBed bed;
  bed.startAdapter();
  bed.startSimulator();
  bed.platform().clear();

  const auto killed = std::chrono::steady_clock::now();
  bed.adapter().kill();
  // At once: the broker sees the connection closed, no keep-alive needed.
  auto will = bed.platform().waitFor(OnTopicWithBody(kStateTopic, kOffline), 5s);
  ASSERT_TRUE(will);
  std::printf(
      "[ will     ] after %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()));

  // Retained: whoever subscribes later learns the adapter is gone.
  MqttPeer newcomer(bed.broker());
  newcomer.subscribe(kStateTopic);
  auto retained = newcomer.waitFor(OnTopic(kStateTopic), 5s);
  ASSERT_TRUE(retained);
  EXPECT_EQ(retained->body, kOffline);
  EXPECT_TRUE(retained->retained);
  EXPECT_EQ(retained->qos, 1);
}

}  // namespace
}  // namespace faults
