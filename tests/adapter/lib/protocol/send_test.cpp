#include "adapter/lib/protocol/send.h"

#include <gtest/gtest.h>

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/protocol/reports.h"
#include "support/test_loop.h"
#include "support/log_capture.h"

namespace adapter::protocol {
namespace {

class SendTest : public ::testing::Test {
 protected:
  ~SendTest() override { loop.shutdown(); }
  RetCode send(const std::string& id, const IMsgPtr& msg) { return loop.run(SendDeviceMessage(queue, id, msg)); }

  testing_support::TestLoop loop;
  mqtt::PublishQueue queue;
};

TEST_F(SendTest, MissingMessageIsRefused) {
  testing_support::LogCapture logs;
  EXPECT_EQ(send("gw1", nullptr), kRetRefused);
  EXPECT_EQ(logs.count(log::Level::Warn, "data is nil"), 1);
  EXPECT_EQ(queue.size(), 0u);
}

TEST_F(SendTest, PackedMessageEntersThePublishQueue) {
  orvex::IOTStatus status;
  status.SubID.ID = 8;
  EXPECT_EQ(send("gw1", NewIOTStatus(true, status)), kRetOK);
  auto queued = queue.tryTake();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->Topic, "/orvex/device/report/gw1/IotStatus");
  EXPECT_EQ(queued->Body, R"({"primative":"IotStatus","online":true,"id":8})");
  EXPECT_FALSE(queued->Retained);
}

TEST_F(SendTest, UnencodableMessageGoesOutWithAnEmptyBody) {
  orvex::IOTStatus status;
  status.SMeterStatus = orvex::SmartMeterStatus{std::nan("")};
  EXPECT_EQ(send("gw1", NewIOTStatus(true, status)), kRetOK);
  auto queued = queue.tryTake();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->Topic, "/orvex/device/report/gw1/IotStatus");
  EXPECT_EQ(queued->Body, "");
}

// An envelope whose packing leaves no topic is refused by the queue.
class TopiclessMsg : public IMsg {
 public:
  std::pair<std::string, Error> PackMQTTMsg(const std::string&, mqtt::Message&) override { return {"{}", Error()}; }
};

TEST_F(SendTest, EmptyTopicIsRefused) {
  testing_support::LogCapture logs;
  EXPECT_EQ(send("gw1", std::make_shared<TopiclessMsg>()), kRetRefused);
  EXPECT_EQ(logs.count(log::Level::Warn, "err topic , message:&{ {} false}"), 1);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace adapter::protocol
