/*
 * Checks the service Registry, which holds one device slot and one server slot. RunAllService logs
 * each slot as running, in slot order, and posts each Run onto the given executor instead of
 * calling it. Runs therefore happen only once the loop turns, and an exception thrown from one Run
 * is logged as an error with its slot number without stopping the other slot.
 */
#include "iot/manager/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/test_loop.h"
#include "support/log_capture.h"

namespace {

// Records how many times the registry called Run.
struct CountingDevice : iot::manager::IDevice {
  int runs = 0;
  void Run() override { ++runs; }
};
struct CountingServer : iot::manager::IServer {
  int runs = 0;
  void Run() override { ++runs; }
};

}  // namespace

TEST(ServiceRegistry, StartsTheDeviceSlotThenTheServerSlotEachOnItsOwnTask) {
  auto device = std::make_shared<CountingDevice>();
  auto server = std::make_shared<CountingServer>();
  iot::manager::Registry registry;
  // The server is registered before the device, but the log still numbers the device slot 0 and
  // the server slot 1: the order comes from the slot, not from the order of registration.
  registry.RegisterSrvServer(server);
  registry.RegisterSrvDevice(device);

  testing_support::LogCapture capture;
  testing_support::TestLoop loop;
  // Returns 0 having only posted the Runs; none has happened yet.
  EXPECT_EQ(registry.RunAllService(loop.executor()), 0);
  EXPECT_EQ(device->runs, 0);  // each on a task of its own, after this one

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "service: 0 is running now");
  EXPECT_EQ(lines[1].text, "service: 1 is running now");
  EXPECT_EQ(lines[0].level, adapter::log::Level::Info);
  // The posted Runs execute only here, once each.
  loop.runUntilIdle();
  EXPECT_EQ(device->runs, 1);
  EXPECT_EQ(server->runs, 1);
}

TEST(ServiceRegistry, AServiceWhoseRunFailsIsLoggedAndTheOthersStillRun) {
  struct FailingDevice : iot::manager::IDevice {
    void Run() override { throw std::runtime_error("device failed on purpose"); }
  };
  auto server = std::make_shared<CountingServer>();
  iot::manager::Registry registry;
  registry.RegisterSrvDevice(std::make_shared<FailingDevice>());
  registry.RegisterSrvServer(server);

  testing_support::LogCapture capture;
  testing_support::TestLoop loop;
  registry.RunAllService(loop.executor());
  loop.runUntilIdle();
  EXPECT_EQ(server->runs, 1);
  // The error line carries the slot number and the exception's what() text.
  EXPECT_EQ(capture.count(adapter::log::Level::Error, "service: 0 failed: device failed on purpose"), 1);
}
