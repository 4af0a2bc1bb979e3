// Received messages are handed on one at a time, in arrival order; the backlog
// behind a held handler is bounded and says so when it drops.
#include "adapter/lib/mqtt/delivery.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "adapter/lib/runtime/wakeup.h"
#include "support/test_loop.h"
#include "support/log_capture.h"

namespace adapter::mqtt {
namespace {

using testing_support::TestLoop;

// Records what it was handed; the message "hold" suspends it until released,
// the message "fail" throws.
class Handler {
 public:
  runtime::Task<> operator()(InboundMessage& message) {
    handled_.push_back(message.topic);
    if (message.topic == "hold") co_await released_.wait();
    if (message.topic == "fail") throw std::runtime_error("broken body");
  }
  void release() { released_.notify(); }
  const std::vector<std::string>& handled() const { return handled_; }

 private:
  std::vector<std::string> handled_;
  runtime::Wakeup released_;
};

TEST(Delivery, WhileAHandlerIsHeldLaterMessagesWaitAndAFailedHandlingEndsOnlyItself) {
  Delivery delivery("c1");
  Handler handler;
  testing_support::LogCapture logs;
  TestLoop loop;  // first to go: nothing on it outlives what it points at
  loop.start(delivery.run([&](InboundMessage& message) { return handler(message); }));
  for (const char* topic : {"hold", "fail", "last"}) delivery.enqueue(InboundMessage{topic, "{}", 1});
  loop.runUntilIdle();
  EXPECT_EQ(handler.handled(), std::vector<std::string>{"hold"});
  EXPECT_EQ(delivery.backlog(), 2u);

  handler.release();
  loop.runUntilIdle();
  EXPECT_EQ(handler.handled(), (std::vector<std::string>{"hold", "fail", "last"}));
  EXPECT_EQ(logs.count(log::Level::Error, "mqtt message handler failed: broken body"), 1);
}

TEST(Delivery, BeyondItsBoundTheBacklogDropsEachMessageWithAWarnLineAndKeepsTheRest) {
  Delivery delivery("c1");
  std::vector<std::string> bodies;
  testing_support::LogCapture logs;
  TestLoop loop;
  // Nothing is delivered yet: everything waits in the backlog.
  for (size_t i = 0; i < kInboundBacklogMessages; ++i) delivery.enqueue(InboundMessage{"t", std::to_string(i), 1});
  delivery.enqueue(InboundMessage{"/iot/input/gw1", "12345", 1});
  EXPECT_EQ(logs.count(log::Level::Warn,
                       "inbound backlog of client:c1 is full (20480 messages), drop msg:/iot/input/gw1, 5 bytes"),
            1);
  EXPECT_EQ(delivery.backlog(), kInboundBacklogMessages);

  loop.start(delivery.run([&](InboundMessage& message) -> runtime::Task<> {
    bodies.push_back(message.body);
    co_return;
  }));
  EXPECT_EQ(delivery.backlog(), 0u);
  const auto& delivered = bodies;
  ASSERT_EQ(delivered.size(), kInboundBacklogMessages);
  for (size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], std::to_string(i)) << "order kept";
  EXPECT_EQ(logs.countContaining("drop msg"), 1);
}

}  // namespace
}  // namespace adapter::mqtt
