// The client's long-lived tasks outlive a failure of one of their turns: the
// failure is logged and the task goes on.
#include "mqtt_fixture.h"
#include "support/on_log_line.h"

namespace mqtt_testing {
namespace {

using testing_support::OnLogLine;
using testing_support::PlantedFailure;

const std::string kFailuresTopic = "/iot/output/gwf";

TEST_F(ConnectionServiceTest, ThePublishingTaskGoesOnAfterATurnFailed) {
  broker.start();
  const std::string prefix = uniquePrefix();
  const std::string id = prefix + "_0";
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  // Queued while disconnected, so the publishing task takes them after the
  // reconnection; the turn of the first fails after its publish.
  broker.restart();
  ASSERT_TRUE(waitUntil([&] { return logs.count(Level::Warn, "client :" + id + " stop now") == 1; }));
  for (const char* body : {"1", "2"}) ASSERT_EQ(publish({kFailuresTopic, body, false}), adapter::kRetOK);
  OnLogLine failure(Level::Debug, "publish msg:" + kFailuresTopic + ", 1", PlantedFailure);
  loop.advance(1s);

  // Both come back to the client's own subscription.
  ASSERT_TRUE(waitDelivered(2)) << deliveries.size();
  EXPECT_TRUE(failure.fired());
  EXPECT_EQ(deliveries.all()[1].body, "2");
  EXPECT_EQ(logs.count(Level::Error, "client:" + id + " publishing failed: planted failure"), 1);
}

TEST_F(ConnectionServiceTest, TheResubscriptionTaskGoesOnAfterAPassFailed) {
  broker.start();
  auto settings = adapterSettings();
  settings.Topics.push_back({"/iot/bad/#/x"});  // refused by the connection on every try
  const std::string failed =
      "[PROTOCOL V3]v3客户端关注主题失败, topic(/iot/bad/#/x), error:invalid subscription filter\n";
  OnLogLine failure(Level::Error, failed, PlantedFailure);
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, settings));
  // The task's first pass came before the connection was made; the next one,
  // 5 s later, fails.
  loop.advance(5s);
  ASSERT_TRUE(failure.fired());
  EXPECT_EQ(logs.count(Level::Error, "client:" + prefix + "_0 re-subscription failed: planted failure"), 1);

  const int tried = logs.count(Level::Error, failed);
  loop.advance(5s);
  EXPECT_EQ(logs.count(Level::Error, failed), tried + 1);
}

}  // namespace
}  // namespace mqtt_testing
