// What the publishing task hands to the connection: a paused broker loses
// nothing, a socket that takes nothing for the write time-out costs one
// message each time, and nothing is handed over once the connection is lost.
#include <asio/post.hpp>

#include "adapter/lib/mqtt/internal.h"
#include "adapter/lib/runtime/task.h"
#include "mqtt_fixture.h"

namespace mqtt_testing {
namespace {

const std::string kPublishingTopic = "/iot/output/gwp";
const std::string kAfterTheLoss = R"({"primative":"TTMsg","msg":"after the loss"})";

// A message the client's own subscription hands back to its callback.
std::string Numbered(int n, const std::string& padding) {
  return R"({"primative":"TTMsg","n":)" + std::to_string(n) + R"(,"pad":")" + padding + R"("})";
}

TEST_F(ConnectionServiceTest, ABrokerPausedForTwentyFiveSecondsLosesNoneOfAThousandMessages) {
  // The messages come back to the client's own subscription: the broker must
  // queue them all for it.
  testing_support::Broker::Options options;
  options.password = broker.password();
  options.extraConfig = "max_queued_messages 0";
  testing_support::Broker roomy(options);
  roomy.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings(roomy)));
  roomy.freeze();
  const auto paused = loop.now();
  constexpr int kQueued = 1500;
  // About the size of a status report.
  const auto body = [](int n) { return Numbered(n, std::string(200, 'p')); };
  for (int n = 0; n < kQueued; ++n) {
    ASSERT_EQ(publish({kPublishingTopic, body(n), false}), adapter::kRetOK);
    if (n % 100 == 0) loop.advance(1s);  // spread over the pause
  }
  loop.advance(10s);
  ASSERT_GE(loop.now() - paused, 25s);
  roomy.thaw();

  // Every one comes back to the client's own subscription, in order.
  ASSERT_TRUE(waitDelivered(kQueued, 60s)) << deliveries.size();
  for (int n = 0; n < kQueued; ++n) ASSERT_EQ(deliveries.all()[n].body, body(n));
  EXPECT_EQ(logs.countContaining("send message "), 0);
}

TEST_F(ConnectionServiceTest, WhileTheSocketTakesNothingOneMessageFailsEveryFiveSeconds) {
  broker.start();
  const std::string prefix = uniquePrefix();
  ASSERT_TRUE(registerRunningClient(prefix, adapterSettings()));
  broker.freeze();
  // Far more than the socket and the connection's outbox take together.
  const std::string padding(64 * 1024, 'x');
  constexpr int kQueued = 400;
  for (int n = 0; n < kQueued; ++n) {
    adapter::mqtt::Message message{kPublishingTopic, Numbered(n, padding), false};
    ASSERT_TRUE(queue.enqueue(message));
  }
  // Until the connection takes no more: the rest waits in the queue.
  size_t queued = queue.size();
  do {
    queued = queue.size();
    waitUntil([] { return false; }, 200ms);
  } while (queue.size() != queued);
  ASSERT_GT(queued, 0u);
  const auto failedLines = [&] { return logs.countContaining("err: not taken by the connection within 5s"); };
  loop.advance(4999ms);
  EXPECT_EQ(failedLines(), 0);
  loop.advance(1ms);
  EXPECT_EQ(failedLines(), 1);
  loop.advance(5s);
  EXPECT_EQ(failedLines(), 2);
  EXPECT_EQ(logs.countContaining("send message "), 2);

  // Reading again, the broker takes all the others.
  broker.thaw();
  ASSERT_TRUE(waitDelivered(kQueued - 2, 60s)) << deliveries.size();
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
