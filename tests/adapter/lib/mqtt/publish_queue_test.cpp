/*
 * Checks PublishQueue and PublishMessage. Messages queue in order, up to 20480. A sender facing a
 * full queue retries every 10ms, logging each wait, and after 1s drops its message with an error
 * line but still returns kRetOK. An empty topic is refused. Publishers registered under an owner
 * pointer are handed a message directly only when the queue is empty; otherwise it is queued and
 * every registered wakeup is notified.
 */
#include "adapter/lib/mqtt/publish_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/test_loop.h"
#include "support/log_capture.h"

namespace adapter::mqtt {
namespace {

class PublishQueueTest : public ::testing::Test {
 protected:
  ~PublishQueueTest() override { loop.shutdown(); }

  // Empties the queue through tryTake until it returns nothing.
  void drain() {
    while (queue.tryTake()) {
    }
  }
  // Adds fillers until enqueue refuses one, which leaves the queue at its bound.
  void fill() {
    for (;;) {
      Message filler{"/filler", "x", false};
      if (!queue.enqueue(filler)) return;
    }
  }
  // Runs one PublishMessage to completion on the test loop and returns its code.
  RetCode publish(Message message) { return loop.run(PublishMessage(queue, std::move(message))); }
  // The deadline is the current time, so this is true only if the wakeup was already notified, not
  // if it is notified later.
  bool told(runtime::Wakeup& wakeup) { return loop.run(wakeup.waitUntil(runtime::Clock::now())); }

  testing_support::TestLoop loop;
  PublishQueue queue;
};

TEST_F(PublishQueueTest, QueuesInOrder) {
  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(publish(Message{"/b", "2", true}), kRetOK);
  auto first = queue.tryTake();
  auto second = queue.tryTake();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Topic, "/a");
  EXPECT_EQ(second->Body, "2");
  EXPECT_TRUE(second->Retained);
}

TEST_F(PublishQueueTest, FullQueueMakesTheSenderWaitOneSecondInTenMillisecondStepsThenDrop) {
  fill();
  ASSERT_EQ(queue.size(), 20480u);
  testing_support::LogCapture logs;

  const auto start = loop.now();
  auto sent = loop.start(PublishMessage(queue, Message{"/orvex/device/report/gw1/IotStatus", "{\"id\":1}", false}));
  loop.advance(std::chrono::milliseconds(990));
  // Wait lines are logged at 0, 10, …, 990ms, which makes 100; at 1000ms the message is dropped
  // without logging another wait.
  EXPECT_EQ(logs.count(log::Level::Error, "msg queue has full wait 10ms"), 100);
  EXPECT_FALSE(sent.ready());
  loop.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(sent.ready());
  // A dropped message still returns kRetOK; only the log line tells of the drop.
  EXPECT_EQ(sent.get(), kRetOK);
  EXPECT_EQ(loop.now() - start, std::chrono::seconds(1));
  EXPECT_EQ(logs.count(log::Level::Error, "msg queue has full wait 10ms"), 100);
  EXPECT_EQ(logs.count(log::Level::Error, "msg buf has full, drop msg:/orvex/device/report/gw1/IotStatus {\"id\":1}"),
            1);
  EXPECT_EQ(queue.size(), 20480u);
}

TEST_F(PublishQueueTest, SenderTakesAPlaceFreedWhileItWaits) {
  fill();
  testing_support::LogCapture logs;
  auto sent = loop.start(PublishMessage(queue, Message{"/late", "y", false}));
  // Wait lines come at 0 to 190ms, which makes 20. The place freed at 195ms is taken on the retry
  // at 200ms, before a 21st line is logged.
  loop.advance(std::chrono::milliseconds(195));
  queue.tryTake();
  loop.advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(sent.ready());
  EXPECT_EQ(sent.get(), kRetOK);

  EXPECT_EQ(logs.count("msg queue has full wait 10ms"), 20);
  EXPECT_EQ(logs.countContaining("drop msg"), 0);
  // The freed place went to /late, so the queue is full again and /late is its last message.
  ASSERT_EQ(queue.size(), 20480u);
  std::optional<Message> last;
  while (auto message = queue.tryTake()) last = std::move(message);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Topic, "/late");
}

TEST_F(PublishQueueTest, EmptyTopicIsRefused) {
  testing_support::LogCapture logs;
  EXPECT_EQ(publish(Message{"", "{\"a\":1}", false}), kRetRefused);
  // The warn line shows the empty topic, followed by the message's body and retain flag.
  EXPECT_EQ(logs.count(log::Level::Warn, "err topic , message:&{ {\"a\":1} false}"), 1);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(PublishQueueTest, WithAPublisherAMessageSkipsOnlyAnEmptyQueueAndKeepsTheOrder) {
  std::vector<std::string> sent;
  runtime::Wakeup queued;
  queue.setPublisher(
      this,
      [&](const Message& message) {
        sent.push_back(message.Topic);
        return true;
      },
      &queued);

  // The queue is empty, so the publisher takes /a directly and nothing is queued.
  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(queue.size(), 0u);
  queue.removePublisher(this);
  EXPECT_EQ(publish(Message{"/b", "2", false}), kRetOK);  // no client connected: queued
  queue.setPublisher(
      this,
      [&](const Message& message) {
        sent.push_back(message.Topic);
        return true;
      },
      &queued);
  // /b is still queued, so /c goes behind it rather than to the publisher, which keeps the order.
  EXPECT_EQ(publish(Message{"/c", "3", false}), kRetOK);  // behind /b, not before it
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_TRUE(told(queued));  // the publishing task is told

  int other = 0;
  // Removal is keyed by owner pointer, so an unregistered owner removes nothing.
  queue.removePublisher(&other);  // another client's task does not remove this one's
  EXPECT_EQ(queue.tryTake()->Topic, "/b");
  EXPECT_EQ(queue.tryTake()->Topic, "/c");
  EXPECT_EQ(publish(Message{"/d", "4", false}), kRetOK);
  // /b and /c were taken from the queue, so only /a and /d reached the publisher.
  EXPECT_EQ(sent, (std::vector<std::string>{"/a", "/d"}));
}

TEST_F(PublishQueueTest, WithSeveralClientsAConnectedOneSendsAndEveryOneIsToldOfQueuedMessages) {
  int first = 0;
  int second = 0;
  bool firstConnected = false;
  std::vector<std::string> sentByFirst;
  runtime::Wakeup firstQueued;
  runtime::Wakeup secondQueued;
  queue.setPublisher(
      &first,
      [&](const Message& message) {
        if (firstConnected) sentByFirst.push_back(message.Topic);
        return firstConnected;
      },
      &firstQueued);
  // The second publisher never accepts a message, like a client with no connection.
  queue.setPublisher(
      &second, [](const Message&) { return false; }, &secondQueued);

  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(told(firstQueued));
  EXPECT_TRUE(told(secondQueued));

  // After removal only the first wakeup is notified of queued messages.
  queue.removePublisher(&second);  // its connection is lost: the first one is still told
  EXPECT_EQ(publish(Message{"/b", "2", false}), kRetOK);
  EXPECT_TRUE(told(firstQueued));
  EXPECT_FALSE(told(secondQueued));

  drain();
  firstConnected = true;
  // With the queue drained and the first publisher accepting, /c is sent directly.
  EXPECT_EQ(publish(Message{"/c", "3", false}), kRetOK);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(sentByFirst, (std::vector<std::string>{"/c"}));
  queue.removePublisher(&first);
}

TEST_F(PublishQueueTest, AMessageThePublisherCannotSendNowIsQueued) {
  // A null wakeup is allowed; the refused message is simply queued.
  queue.setPublisher(
      this, [](const Message&) { return false; }, nullptr);
  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.tryTake()->Topic, "/a");
}

}  // namespace
}  // namespace adapter::mqtt
