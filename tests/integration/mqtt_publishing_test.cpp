// What the publishing task hands to the library: a bounded window while the
// broker acknowledges, a publish that waits longer than the write time-out
// fails, and nothing is handed over once the connection is lost.
#include <asio/post.hpp>

#include "adapter/lib/mqtt/internal.h"
#include "adapter/lib/runtime/task.h"
#include "mqtt_fixture.h"

namespace mqtt_testing {
namespace {

const std::string kPublishingTopic = "/iot/output/gwp";
const std::string kAfterTheLoss = R"({"primative":"TTMsg","msg":"after the loss"})";

TEST_F(ConnectionServiceTest, ABrokerThatStopsReadingIsHandedAWindowOfMessagesAndEachFurtherOneFailsAfterFiveSeconds) {
  broker.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  broker.freeze();
  constexpr int kWindow = adapter::mqtt::kSteadyInflightMessages;
  for (int n = 0; n < kWindow + 3; ++n) {
    ASSERT_EQ(publish({kPublishingTopic, std::to_string(n), false}), adapter::kRetOK);
  }

  // The library holds what the broker has not acknowledged: the narrow window
  // while the queue keeps up.
  EXPECT_EQ(logs.countContaining("publish msg:" + kPublishingTopic), kWindow);
  const auto notTaken = [&](int n) {
    return logs.count(Level::Error,
                      "send message " + kPublishingTopic + " " + std::to_string(n) + " err: not taken by the connection within 5s");
  };
  loop.advance(4999ms);
  EXPECT_EQ(logs.countContaining("send message "), 0);
  loop.advance(1ms);
  EXPECT_EQ(notTaken(kWindow), 1);
  loop.advance(5s);
  EXPECT_EQ(notTaken(kWindow + 1), 1);
  EXPECT_EQ(logs.countContaining("send message "), 2);
  EXPECT_EQ(logs.countContaining("publish msg:" + kPublishingTopic), kWindow);
  EXPECT_EQ(queue.size(), 0u);  // the last one waits in the task's hand

  // Once the broker reads again, the window arrives and the last is taken.
  broker.thaw();
  ASSERT_TRUE(waitDelivered(kWindow + 1)) << deliveries.size();
  EXPECT_EQ(deliveries.all().back().body, std::to_string(kWindow + 2));
}

TEST_F(ConnectionServiceTest, ABacklogInThePublishQueueOpensTheWindowToItsWidest) {
  broker.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  broker.freeze();
  // Queued in one go, before the publishing task has had a turn; the backlog
  // stays above the mark while the wide window fills.
  const int backlog =
      static_cast<int>(adapter::mqtt::kBacklogForWideWindow) + adapter::mqtt::kMaxInflightMessages + 100;
  for (int n = 0; n < backlog; ++n) {
    adapter::mqtt::Message message{kPublishingTopic, std::to_string(n), false};
    ASSERT_TRUE(queue.enqueue(message));
  }
  loop.runUntilIdle();
  EXPECT_EQ(logs.countContaining("publish msg:" + kPublishingTopic), adapter::mqtt::kMaxInflightMessages);
  broker.thaw();
  ASSERT_TRUE(waitDelivered(static_cast<size_t>(backlog))) << deliveries.size();
}

// Hands `message` to the publish queue and lets it be.
adapter::runtime::Task<> Send(adapter::mqtt::PublishQueue& queue, adapter::mqtt::Message message) {
  co_await adapter::mqtt::PublishMessage(queue, std::move(message));
}

TEST_F(ConnectionServiceTest, AMessageSentRightAfterALossWaitsForTheNextConnectionWithoutAnError) {
  broker.start();
  const std::string id = uniquePrefix() + "_0";
  adapter::mqtt::ClientOptions options;
  options.host = broker.host();
  options.port = broker.port();
  options.clientId = id;
  options.userName = broker.user();
  options.password = broker.password();
  // The client learns of a loss a turn after the library, as it does from
  // the service; this time a sender's turn comes in between.
  std::shared_ptr<adapter::mqtt::internal> client;
  adapter::mqtt::ConnectionEvents events;
  events.connected = [&](const std::string&) { client->onConnected(); };
  events.lost = [&](const std::string&) {
    adapter::runtime::Spawn(loop.executor(), Send(queue, {kPublishingTopic, kAfterTheLoss, false}));
    asio::post(loop.executor(), [&] { client->onLost(); });
  };
  events.message = [&](const std::string&, const adapter::mqtt::InboundView& message) {
    client->receive(message.copy());
  };
  client = std::make_shared<adapter::mqtt::internal>(loop.executor(), options, deliveries.handler(),
                                                     adapterSettings().Topics, std::vector<adapter::mqtt::Message>{},
                                                     queue, events);
  client->startDelivery();
  auto connected = loop.start(client->connect());
  ASSERT_TRUE(waitUntil([&] { return connected.ready(); }));
  ASSERT_TRUE(connected.get());
  ASSERT_TRUE(waitRunning(id));

  {
    // Another connection under the client's id: the broker closes the client's.
    testing_support::MqttPeer intruder(broker, id);
    ASSERT_TRUE(waitUntil([&] { return logs.count(Level::Warn, "client :" + id + " stop now") == 1; }));
  }
  ASSERT_TRUE(after(1s, [&] { return deliveries.size() == 1; }));
  EXPECT_EQ(deliveries.all()[0].body, kAfterTheLoss);
  EXPECT_EQ(logs.countContaining("send message "), 0);
}

}  // namespace
}  // namespace mqtt_testing
