// A page's greeting in parts: how many parts a building of each size takes,
// which says more follows, and a building that changes between parts.
#include "iot-trace/greeting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iot-trace/tracker.h"

namespace iot_trace {
namespace {

using Json = Building::Json;

const WallClock::time_point kWall{std::chrono::seconds(1'800'000'000)};

// A sub-device list of ids `first` to `last`.
adapter::orvex::IOTConfigList List(int first, int last) {
  std::string iots;
  for (int id = first; id <= last; ++id) {
    iots += (iots.empty() ? "" : ",") + std::string(R"({"id":)") + std::to_string(id) +
            R"(,"type":1,"name":"n","vID":8,"pID":1,"uri":"modbus://1"})";
  }
  adapter::orvex::IOTConfigList list;
  EXPECT_FALSE(list.Unpack(R"({"iots":[)" + iots + "]}"));
  return list;
}

struct Part {
  std::string name;
  Json data;
};

// The event's name and its data.
Part Parse(const std::string& event) {
  const size_t data = event.find("\ndata: ");
  EXPECT_TRUE(event.ends_with("}\n\n")) << event;
  return {event.substr(7, data - 7), Json::parse(event.substr(data + 7))};
}

class Greeting : public ::testing::Test {
 protected:
  Tracker tracker_{[](const Exchange&) {}};
  Building building_{tracker_};
};

TEST_F(Greeting, ABuildingTakesAPartPerTwoHundredRowsAndTheLastSaysSo) {
  struct Case {
    int rows;
    size_t parts;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {1, 1}, {200, 1}, {201, 2}, {400, 2}, {401, 3}}) {
    SCOPED_TRACE(c.rows);
    Building building(tracker_);
    if (c.rows > 0) building.configure("gw", List(1, c.rows), kWall);
    BuildingGreeting greeting(building, {{"watching", true}, {"text", "up"}}, 42);
    std::vector<Part> parts;
    for (std::string event = greeting.next(); !event.empty(); event = greeting.next()) parts.push_back(Parse(event));
    ASSERT_EQ(parts.size(), c.parts);
    EXPECT_EQ(parts[0].name, "building");
    EXPECT_EQ(parts[0].data["now"], 42);
    EXPECT_EQ(parts[0].data["broker"]["text"], "up");
    Json rows = Json::array();
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, i == 0 ? "building" : "building-rows");
      EXPECT_EQ(parts[i].data["more"], i + 1 < parts.size()) << i;
      for (const auto& row : parts[i].data["rows"]) rows.push_back(row);
    }
    EXPECT_EQ(rows, building.rows());
    EXPECT_EQ(greeting.next(), "") << "a greeting ends for good";
  }
}

// The rows a part reads are those of the building then: one gone before its
// part is not in it, and those after it still come.
TEST_F(Greeting, APartReadsTheBuildingAsItIsThen) {
  building_.configure("gw", List(1, 450), kWall);
  BuildingGreeting greeting(building_, Json::object(), 0);
  EXPECT_EQ(Parse(greeting.next()).data["rows"].size(), 200u);
  building_.configure("gw", List(1, 200), kWall);  // the last row given stays, 201 on go
  building_.configure("gw 2", List(7, 7), kWall);
  const Part last = Parse(greeting.next());
  EXPECT_EQ(last.data["more"], false);
  ASSERT_EQ(last.data["rows"].size(), 1u);
  EXPECT_EQ(last.data["rows"][0]["gw"], "gw 2");
}

}  // namespace
}  // namespace iot_trace
