// Applying sub-device configurations as a difference against the registry.
#include <gtest/gtest.h>

#include "core_harness.h"
#include "support/log_capture.h"
#include "test_driver.h"

using namespace device_test;
using adapter::log::Level;

namespace {

std::string Entry(int id, const std::string& name, int vendor = 8, int product = 1,
                  const std::string& uri = "modbus://1") {
  return R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":")" + name + R"(","vID":)" + std::to_string(vendor) +
         R"(,"pID":)" + std::to_string(product) + R"(,"uri":")" + uri + "\"}";
}

// Published bodies in publish order, with their topics left out.
std::vector<std::string> Bodies(CoreHarness& core) {
  std::vector<std::string> bodies;
  for (const auto& item : core.published()) bodies.push_back(item.body);
  return bodies;
}

// The environment report that goes out beside the sensor's presence, with all seven readings at 0.
constexpr const char* kZeroedReadings =
    R"({"primative":"ThirdPartEnvsReport","envs":{"ch2o":0,"co2":0,"humidity":0,"pm10":0,"pm2dot5":0,"temperature":0,"tvoc":0}})";

}  // namespace

TEST(Registry, NewSubDevicesAreReportedOfflineAndTheSameListAgainChangesNothing) {
  CoreHarness core;
  const std::string list = "[" + Entry(3, "hall") + "," + Entry(4, "stairs") + "]";
  core.configure("gw1", list);
  ASSERT_EQ(core.published().size(), 2u);
  EXPECT_EQ(core.on(StatusTopic("gw1")).size(), 2u);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(3, false), Presence(4, false)}));

  core.clearPublished();
  // TestDriver::created counts every driver made, so an unchanged count shows the repeated list
  // built none.
  const int drivers = TestDriver::created;
  core.configure("gw1", list);
  EXPECT_TRUE(core.published().empty());
  EXPECT_EQ(TestDriver::created, drivers);
}

TEST(Registry, AChangedEntryIsReplacedWithAFreshDriverAndReportedTwice) {
  CoreHarness core;
  core.configure("gw1", "[" + Entry(3, "hall") + "]");
  ASSERT_EQ(core.published().size(), 1u);
  auto before = core.sub("gw1", 3);
  before->online = true;
  core.clearPublished();

  // A new name alone makes a changed entry. Id 3 gets a new object and info, loses the online flag
  // set on the old one, and is reported offline twice.
  core.configure("gw1", "[" + Entry(3, "hall light") + "]");
  ASSERT_EQ(core.published().size(), 2u);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(3, false), Presence(3, false)}));
  auto after = core.sub("gw1", 3);
  EXPECT_NE(after, before);
  EXPECT_NE(after->info, before->info);
  EXPECT_FALSE(after->online);
  EXPECT_EQ(after->config.Name, "hall light");
}

TEST(Registry, AnEmptyListRemovesEverySubDevice) {
  CoreHarness core;
  // Id 5 uses vendor 0, which has no driver, so only ids 3 and 4 publish a presence.
  core.configure("gw1", "[" + Entry(3, "a") + "," + Entry(4, "b") + "," + Entry(5, "c", 0) + "]");
  ASSERT_EQ(core.published().size(), 2u);
  core.clearPublished();
  testing_support::LogCapture capture;
  // A configuration with no list acts as an empty one. Every stored id, the driverless 5 included,
  // is deleted with a warning, but presence goes out only for ids that had a driver.
  core.deliver("/orvex/device/report/gw1/IotCfg", R"({"primative":"IotCfg"})");
  ASSERT_EQ(core.published().size(), 2u);
  for (int id : {3, 4, 5})
    EXPECT_EQ(capture.count(Level::Warn, "delete rf :" + std::to_string(id) + " of device:gw1"), 1);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(3, false), Presence(4, false)}));
  EXPECT_TRUE(core.block("gw1")->subSnapshot()->empty());
}

TEST(Registry, EntriesWithoutAWorkingDriverAreStoredEmptyUntilAListFixesThem) {
  CoreHarness core;
  testing_support::LogCapture capture;
  // Id 4 gets no driver and id 5 an address TestDriver::SetURI refuses; both are still stored,
  // though neither yields a usable sub-device.
  core.configure("gw1", "[" + Entry(4, "x", 0, 1) + "," + Entry(5, "y", 8, 1, "modbus://0") + "]");
  EXPECT_EQ(capture.count(Level::Warn, "new product :0 1 failed"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "set uri failed, err:addr is error uri:modbus://0"), 1);
  auto block = core.block("gw1");
  ASSERT_EQ(block->subSnapshot()->size(), 2u);
  EXPECT_FALSE(core.sub("gw1", 4));
  // A command to such an id warns and publishes nothing.
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":4,"singlePhaseAS":{"switch":1}})"), 0);
  EXPECT_EQ(capture.count(Level::Warn, "can not find sub id:4 of gateway:gw1"), 1);
  EXPECT_TRUE(core.published().empty());

  // A later list that gives both a driver and an accepted address turns them into working
  // sub-devices, each reported offline once.
  core.configure("gw1", "[" + Entry(4, "x", 8, 1) + "," + Entry(5, "y", 8, 1, "modbus://2") + "]");
  ASSERT_EQ(core.published().size(), 2u);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(4, false), Presence(5, false)}));
  EXPECT_TRUE(core.sub("gw1", 4));
}

TEST(Registry, TwoEntriesWithOneIdAreAppliedInListOrder) {
  CoreHarness core;
  // An identical second entry is no change, so only one message goes out.
  core.configure("gw1", "[" + Entry(3, "a") + "," + Entry(3, "a") + "]");
  ASSERT_EQ(core.published().size(), 1u);
  EXPECT_EQ(core.published().size(), 1u);

  core.clearPublished();
  core.configure("gw2", "[" + Entry(3, "a") + "," + Entry(3, "b") + "]");
  // Entry b changes the a just added: one message for a's addition and two for its replacement,
  // and the later entry wins.
  ASSERT_EQ(core.published().size(), 3u);
  EXPECT_EQ(core.sub("gw2", 3)->config.Name, "b");

  core.clearPublished();
  // The driverless first entry publishes nothing; only the second, which gets a driver, is
  // reported.
  core.configure("gw3", "[" + Entry(3, "a", 0) + "," + Entry(3, "a") + "]");
  ASSERT_EQ(core.published().size(), 1u);
  EXPECT_TRUE(core.sub("gw3", 3));
}

TEST(Registry, TheEnvironmentSensorGoingAwayAlsoZeroesItsReadings) {
  CoreHarness core;
  core.configure("gw1", "[" + Entry(7, "air", 1, 1) + "]");
  ASSERT_EQ(core.published().size(), 2u);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(7, false), kZeroedReadings}));
  EXPECT_EQ(core.published()[1].topic, EnvTopic("gw1"));

  core.clearPublished();
  // Removing the sensor publishes the same pair as adding it did.
  core.configure("gw1", "[]");
  ASSERT_EQ(core.published().size(), 2u);
  EXPECT_EQ(Bodies(core), (std::vector<std::string>{Presence(7, false), kZeroedReadings}));
}
