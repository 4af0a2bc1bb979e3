// Building descriptions, generated fleets and the configuration each
// gateway publishes.
#include <gtest/gtest.h>

#include "gateway-sim/building.h"
#include "gateway-sim/device_catalog.h"
#include "gateway-sim/fleet.h"
#include "gateway-sim/gateway.h"
#include "gateway-sim/wire_messages.h"

namespace {

using namespace gateway_sim;

// Tests that load building descriptions from JSON and check the configuration topic and body built
// from them. They also check that unplayable descriptions are refused, that the demo building
// covers every catalog type, and that generated fleets have the expected shape. LoadBuilding and
// AddFleet return a value that is false on success, so ASSERT_FALSE means the call worked. The
// first device name holds <, &, > and escaped quotes, so the body test shows these pass through
// unchanged.
constexpr const char* kBuilding = R"({"gateways":[{"id":"gw1","name":"Hall","devices":[
  {"id":1,"type":1,"name":"Hall <breaker> & \"lights\"","vID":8,"pID":1,"uri":"modbus://1"},
  {"id":7,"type":2,"name":"Meter","vID":6,"pID":1,"uri":"modbus://7?sn=202301000017"}]}]})";

TEST(Building, LoadsGatewaysAndDevices) {
  Building building;
  ASSERT_FALSE(LoadBuilding(kBuilding, building));
  ASSERT_EQ(building.gateways.size(), 1u);
  const auto& gateway = building.gateways[0];
  EXPECT_EQ(gateway.id, "gw1");
  EXPECT_EQ(gateway.name, "Hall");
  ASSERT_EQ(gateway.devices.size(), 2u);
  EXPECT_EQ(gateway.devices[1].id, 7);
  EXPECT_EQ(gateway.devices[1].vendorID, 6);
  EXPECT_EQ(gateway.devices[1].uri, "modbus://7?sn=202301000017");
}

// The body repeats each device's fields in the same order the description gives them, and the
// topic has the gateway id as one of its levels.
TEST(Building, ConfigurationBodyCarriesEveryDeviceInOrder) {
  Building building;
  ASSERT_FALSE(LoadBuilding(kBuilding, building));
  EXPECT_EQ(ConfigTopic("gw1"), "/orvex/device/report/gw1/IotCfg");
  EXPECT_EQ(
      ConfigBody(building.gateways[0]),
      R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Hall <breaker> & \"lights\"","vID":8,"pID":1,)"
      R"("uri":"modbus://1"},{"id":7,"type":2,"name":"Meter","vID":6,"pID":1,"uri":"modbus://7?sn=202301000017"}]})");
}

TEST(Building, RefusesDescriptionsThatCannotBePlayed) {
  // Each text breaks one rule: it is not JSON; gateways is not an array; a gateway has no id; an
  // id contains a slash, which would add a topic level; two gateways share an id; two devices in
  // one gateway share an id; a device id is out of range; a device has no name.
  const char* bad[] = {
      "not json",
      R"({"gateways":{}})",
      R"({"gateways":[{"devices":[]}]})",
      R"({"gateways":[{"id":"a/b","devices":[]}]})",
      R"({"gateways":[{"id":"gw1","devices":[]},{"id":"gw1","devices":[]}]})",
      R"({"gateways":[{"id":"gw1","devices":[{"id":1,"type":1,"name":"x","vID":8,"pID":1,"uri":"modbus://1"},
                                           {"id":1,"type":1,"name":"y","vID":8,"pID":1,"uri":"modbus://2"}]}]})",
      R"({"gateways":[{"id":"gw1","devices":[{"id":70000,"type":1,"name":"x","vID":8,"pID":1,"uri":"modbus://1"}]}]})",
      R"({"gateways":[{"id":"gw1","devices":[{"id":1,"type":1,"vID":8,"pID":1,"uri":"modbus://1"}]}]})",
  };
  for (const char* text : bad) {
    Building building;
    EXPECT_TRUE(LoadBuilding(text, building)) << text;
  }
}

// Every gateway must build a model for each of its devices, and the set of type names used across
// the file must equal the set of all catalog names.
TEST(Building, TheDemoBuildingModelsEveryDriverType) {
  Building building;
  ASSERT_FALSE(LoadBuildingFile(GATEWAY_SIM_BUILDINGS "/demo.json", building));
  std::set<std::string_view> types;
  for (const auto& config : building.gateways) {
    Gateway gateway(config, gateway_sim::Clock::now());
    EXPECT_EQ(gateway.modelledDevices(), config.devices.size()) << config.id;
    for (const auto& device : config.devices) types.insert(FindModel(device.vendorID, device.productID)->name);
  }
  std::set<std::string_view> all;
  for (const auto& entry : Catalog()) all.insert(entry.name);
  EXPECT_EQ(types, all);
}

TEST(Fleet, ParsesItsSize) {
  auto size = ParseFleetSize("1000x16");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->gateways, 1000u);
  EXPECT_EQ(size->devices, 16u);
  // Refused: empty; no x; zero gateways; zero devices; a missing side; 10001 gateways or 1001
  // devices, which exceed the limits; three parts; a negative number.
  for (const char* bad : {"", "10", "0x5", "5x0", "x5", "5x", "10001x1", "1x1001", "2x3x4", "-1x2"}) {
    EXPECT_FALSE(ParseFleetSize(bad)) << bad;
  }
}

// With no type given, the fleet mixes types. Gateway ids count from 1 in four padded digits, every
// chosen model needs one poll query, and more than five distinct types appear among the 60
// devices.
TEST(Fleet, MixesSingleQueryTypesThatAllGetModels) {
  Building building;
  ASSERT_FALSE(AddFleet({3, 20}, "", building));
  ASSERT_EQ(building.gateways.size(), 3u);
  EXPECT_EQ(building.gateways[0].id, "fleet0001");
  EXPECT_EQ(building.gateways[2].id, "fleet0003");
  std::set<std::string_view> types;
  for (const auto& config : building.gateways) {
    ASSERT_EQ(config.devices.size(), 20u);
    Gateway gateway(config, gateway_sim::Clock::now());
    EXPECT_EQ(gateway.modelledDevices(), 20u) << config.id;
    for (const auto& device : config.devices) {
      const CatalogEntry* entry = FindModel(device.vendorID, device.productID);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->pollQueries, 1) << entry->name;
      types.insert(entry->name);
    }
  }
  EXPECT_GT(types.size(), 5u);
}

TEST(Fleet, UsesOneGivenTypeWithAddressesItAccepts) {
  Building building;
  ASSERT_FALSE(AddFleet({1, 16}, "en512", building));
  for (const auto& device : building.gateways[0].devices) {
    EXPECT_EQ(device.vendorID, 1);
    EXPECT_EQ(device.productID, 1);
  }
  EXPECT_EQ(building.gateways[0].devices[6].uri, "modbus://7");
  EXPECT_EQ(building.gateways[0].devices[7].uri, "modbus://1");
  // An unknown type name makes AddFleet report an error.
  EXPECT_TRUE(AddFleet({1, 1}, "NoSuchDevice", building));
}

}  // namespace
