#include "iot/manager/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/event_loop.h"
#include "support/log_capture.h"

namespace {

struct CountingDevice : iot::manager::IDevice {
  std::atomic<int> runs{0};
  void Run() override { ++runs; }
};
struct CountingServer : iot::manager::IServer {
  std::atomic<int> runs{0};
  void Run() override { ++runs; }
};

}  // namespace

TEST(ServiceRegistry, StartsTheDeviceSlotThenTheServerSlotEachOnItsOwnTask) {
  auto device = std::make_shared<CountingDevice>();
  auto server = std::make_shared<CountingServer>();
  iot::manager::RegisterSrvServer(server);
  iot::manager::RegisterSrvDevice(device);

  testing_support::LogCapture capture;
  testing_support::LoopThread loop;
  EXPECT_EQ(iot::manager::RunAllService(loop.executor()), 0);

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "service: 0 is running now");
  EXPECT_EQ(lines[1].text, "service: 1 is running now");
  EXPECT_EQ(lines[0].level, adapter::log::Level::Info);
  for (int i = 0; i < 200 && (device->runs == 0 || server->runs == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(device->runs, 1);
  EXPECT_EQ(server->runs, 1);
}
