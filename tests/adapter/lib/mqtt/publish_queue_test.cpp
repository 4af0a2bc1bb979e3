#include "adapter/lib/mqtt/publish_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace adapter::mqtt {
namespace {

class PublishQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { drain(); }
  void TearDown() override {
    removeDirectPublisher(this);
    drain();
  }

  static void drain() {
    while (publishQueue().tryTake()) {
    }
  }
  static void fill() {
    while (publishQueue().tryPut(Message{"/filler", "x", false})) {
    }
  }
};

TEST_F(PublishQueueTest, QueuesInOrder) {
  EXPECT_EQ(PublishMessage(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(PublishMessage(Message{"/b", "2", true}), kRetOK);
  auto first = publishQueue().tryTake();
  auto second = publishQueue().tryTake();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Topic, "/a");
  EXPECT_EQ(second->Body, "2");
  EXPECT_TRUE(second->Retained);
}

TEST_F(PublishQueueTest, FullQueueMakesTheSenderWaitAboutASecondThenDrop) {
  fill();
  ASSERT_EQ(publishQueue().size(), 20480u);
  testing_support::LogCapture logs;

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PublishMessage(Message{"/orvex/device/report/gw1/IotStatus", "{\"id\":1}", false}), kRetOK);
  auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(logs.count(log::Level::Error, "msg queue has full wait 10ms"), 100);
  EXPECT_EQ(logs.count(log::Level::Error, "msg buf has full, drop msg:/orvex/device/report/gw1/IotStatus {\"id\":1}"),
            1);
  EXPECT_EQ(publishQueue().size(), 20480u);
}

TEST_F(PublishQueueTest, SenderTakesAPlaceFreedWhileItWaits) {
  fill();
  testing_support::LogCapture logs;
  std::thread consumer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    publishQueue().tryTake();
  });
  EXPECT_EQ(PublishMessage(Message{"/late", "y", false}), kRetOK);
  consumer.join();

  int waits = logs.count("msg queue has full wait 10ms");
  EXPECT_GT(waits, 0);
  EXPECT_LT(waits, 100);
  EXPECT_EQ(logs.countContaining("drop msg"), 0);
  ASSERT_EQ(publishQueue().size(), 20480u);
  std::optional<Message> last;
  while (auto message = publishQueue().tryTake()) last = std::move(message);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Topic, "/late");
}

TEST_F(PublishQueueTest, EmptyTopicIsRefused) {
  testing_support::LogCapture logs;
  EXPECT_EQ(PublishMessage(Message{"", "{\"a\":1}", false}), kRetRefused);
  EXPECT_EQ(logs.count(log::Level::Warn, "err topic , message:&{ {\"a\":1} false}"), 1);
  EXPECT_EQ(publishQueue().size(), 0u);
}

TEST_F(PublishQueueTest, WithADirectPublisherAMessageSkipsOnlyAnEmptyQueueAndKeepsTheOrder) {
  std::vector<std::string> sent;
  const auto record = [&](const Message& message) { sent.push_back(message.Topic); };
  setDirectPublisher(this, [&](const Message& message) {
    record(message);
    return true;
  });

  EXPECT_EQ(PublishMessage(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(publishQueue().size(), 0u);
  ASSERT_TRUE(publishQueue().tryPut(Message{"/b", "2", false}));
  EXPECT_EQ(PublishMessage(Message{"/c", "3", false}), kRetOK);  // behind /b, not before it
  EXPECT_EQ(publishQueue().size(), 2u);
  EXPECT_TRUE(publishOldest(std::chrono::milliseconds(0), record));
  EXPECT_TRUE(publishOldest(std::chrono::milliseconds(0), record));
  EXPECT_FALSE(publishOldest(std::chrono::milliseconds(0), record));

  int other = 0;
  removeDirectPublisher(&other);  // another client's task does not remove this one's
  EXPECT_EQ(PublishMessage(Message{"/d", "4", false}), kRetOK);
  removeDirectPublisher(this);
  EXPECT_EQ(PublishMessage(Message{"/e", "5", false}), kRetOK);

  EXPECT_EQ(sent, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  ASSERT_EQ(publishQueue().size(), 1u);
  EXPECT_EQ(publishQueue().tryTake()->Topic, "/e");
}

TEST_F(PublishQueueTest, AMessageTheDirectPublisherCannotSendNowIsQueued) {
  setDirectPublisher(this, [](const Message&) { return false; });
  EXPECT_EQ(PublishMessage(Message{"/a", "1", false}), kRetOK);
  ASSERT_EQ(publishQueue().size(), 1u);
  EXPECT_EQ(publishQueue().tryTake()->Topic, "/a");
}

}  // namespace
}  // namespace adapter::mqtt
