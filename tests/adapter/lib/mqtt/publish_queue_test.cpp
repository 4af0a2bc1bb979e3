#include "adapter/lib/mqtt/publish_queue.h"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/event_loop.h"
#include "support/log_capture.h"

namespace adapter::mqtt {
namespace {

using testing_support::RunToCompletion;

class PublishQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { drain(); }
  void TearDown() override {
    publishQueue().removePublisher(this);
    drain();
  }

  static void drain() {
    while (publishQueue().tryTake()) {
    }
  }
  static void fill() {
    for (;;) {
      Message filler{"/filler", "x", false};
      if (!publishQueue().enqueue(filler)) return;
    }
  }
  static RetCode publish(Message message) { return RunToCompletion(PublishMessage(std::move(message))); }
};

TEST_F(PublishQueueTest, QueuesInOrder) {
  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(publish(Message{"/b", "2", true}), kRetOK);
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
  EXPECT_EQ(publish(Message{"/orvex/device/report/gw1/IotStatus", "{\"id\":1}", false}), kRetOK);
  auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(logs.count(log::Level::Error, "msg queue has full wait 10ms"), 100);
  EXPECT_EQ(logs.count(log::Level::Error, "msg buf has full, drop msg:/orvex/device/report/gw1/IotStatus {\"id\":1}"),
            1);
  EXPECT_EQ(publishQueue().size(), 20480u);
}

runtime::Task<> TakeOneAfter(std::chrono::milliseconds delay) {
  co_await runtime::Sleep(delay);
  publishQueue().tryTake();
}

runtime::Task<RetCode> PublishWhileAPlaceIsFreed(Message message) {
  runtime::Spawn(co_await asio::this_coro::executor, TakeOneAfter(std::chrono::milliseconds(200)));
  co_return co_await PublishMessage(std::move(message));
}

TEST_F(PublishQueueTest, SenderTakesAPlaceFreedWhileItWaits) {
  fill();
  testing_support::LogCapture logs;
  EXPECT_EQ(RunToCompletion(PublishWhileAPlaceIsFreed(Message{"/late", "y", false})), kRetOK);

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
  EXPECT_EQ(publish(Message{"", "{\"a\":1}", false}), kRetRefused);
  EXPECT_EQ(logs.count(log::Level::Warn, "err topic , message:&{ {\"a\":1} false}"), 1);
  EXPECT_EQ(publishQueue().size(), 0u);
}

TEST_F(PublishQueueTest, WithAPublisherAMessageSkipsOnlyAnEmptyQueueAndKeepsTheOrder) {
  std::vector<std::string> sent;
  runtime::Wakeup queued;
  publishQueue().setPublisher(
      this,
      [&](const Message& message) {
        sent.push_back(message.Topic);
        return true;
      },
      &queued);

  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(publishQueue().size(), 0u);
  publishQueue().removePublisher(this);
  EXPECT_EQ(publish(Message{"/b", "2", false}), kRetOK);  // no client connected: queued
  publishQueue().setPublisher(this, [&](const Message& message) { sent.push_back(message.Topic); return true; },
                              &queued);
  EXPECT_EQ(publish(Message{"/c", "3", false}), kRetOK);  // behind /b, not before it
  EXPECT_EQ(publishQueue().size(), 2u);
  EXPECT_TRUE(RunToCompletion(queued.waitUntil(runtime::Clock::now())));  // the publishing task is told

  int other = 0;
  publishQueue().removePublisher(&other);  // another client's task does not remove this one's
  EXPECT_EQ(publishQueue().tryTake()->Topic, "/b");
  EXPECT_EQ(publishQueue().tryTake()->Topic, "/c");
  EXPECT_EQ(publish(Message{"/d", "4", false}), kRetOK);
  EXPECT_EQ(sent, (std::vector<std::string>{"/a", "/d"}));
}

TEST_F(PublishQueueTest, WithSeveralClientsAConnectedOneSendsAndEveryOneIsToldOfQueuedMessages) {
  int first = 0;
  int second = 0;
  bool firstConnected = false;
  std::vector<std::string> sentByFirst;
  runtime::Wakeup firstQueued;
  runtime::Wakeup secondQueued;
  publishQueue().setPublisher(
      &first,
      [&](const Message& message) {
        if (firstConnected) sentByFirst.push_back(message.Topic);
        return firstConnected;
      },
      &firstQueued);
  publishQueue().setPublisher(&second, [](const Message&) { return false; }, &secondQueued);

  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  EXPECT_EQ(publishQueue().size(), 1u);
  EXPECT_TRUE(RunToCompletion(firstQueued.waitUntil(runtime::Clock::now())));
  EXPECT_TRUE(RunToCompletion(secondQueued.waitUntil(runtime::Clock::now())));

  publishQueue().removePublisher(&second);  // its connection is lost: the first one is still told
  EXPECT_EQ(publish(Message{"/b", "2", false}), kRetOK);
  EXPECT_TRUE(RunToCompletion(firstQueued.waitUntil(runtime::Clock::now())));
  EXPECT_FALSE(RunToCompletion(secondQueued.waitUntil(runtime::Clock::now())));

  drain();
  firstConnected = true;
  EXPECT_EQ(publish(Message{"/c", "3", false}), kRetOK);
  EXPECT_EQ(publishQueue().size(), 0u);
  EXPECT_EQ(sentByFirst, (std::vector<std::string>{"/c"}));
  publishQueue().removePublisher(&first);
}

TEST_F(PublishQueueTest, AMessageThePublisherCannotSendNowIsQueued) {
  publishQueue().setPublisher(this, [](const Message&) { return false; }, nullptr);
  EXPECT_EQ(publish(Message{"/a", "1", false}), kRetOK);
  ASSERT_EQ(publishQueue().size(), 1u);
  EXPECT_EQ(publishQueue().tryTake()->Topic, "/a");
}

}  // namespace
}  // namespace adapter::mqtt
