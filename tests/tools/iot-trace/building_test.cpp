// The building as the page shows it, fed through the real tracker as serve
// feeds it: rows from the sub-device lists, values and round trips from the
// exchanges, failures with their reasons, commands in the history, and what
// changed since the last update.
#include "iot-trace/building.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "iot-trace/tracker.h"
#include "transfer_frame.h"

namespace iot_trace {
namespace {

using namespace std::chrono_literals;
using Json = Building::Json;

// Two sub-devices for gw1: id 1, whose name keeps its markup in the row, and id 5, the climate
// sensor the plot test polls.
const std::string kList =
    R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"<b>Lobby</b>","vID":8,"pID":1,"uri":"modbus://1"},)"
    R"({"id":5,"type":6,"name":"Climate","vID":2,"pID":8,"uri":"modbus://5"}]})";

class BuildingOfOneGateway : public ::testing::Test {
 protected:
  // Takes the list first so rows exist, then clears the pending changes so each test sees only its
  // own.
  void SetUp() override {
    take(0ms, "/orvex/device/report/gw1/IotCfg", kList);
    building.takeChanges();
  }
  // Feeds the same message to the tracker, with the steady and wall clocks, and to the building,
  // with the wall clock only; the tracker hands each exchange it completes to the building through
  // the callback below.
  void take(Clock::duration offset, const std::string& topic, const std::string& body) {
    tracker.take(topic, body, start + offset, wallStart + offset);
    building.take(topic, body, wallStart + offset);
  }
  // The switch query of sub-device 1 answered "on" after 2 ms, and reported.
  void switchAnswered(Clock::duration offset, int index) {
    take(offset, "/orvex/device/control/gw1/TTMsg", Frame(1, index, "010400070001800b"));
    take(offset + 2ms, "/iot/output/gw1", Frame(1, index, "010402000178f0"));
    take(
        offset + 3ms, "/orvex/device/report/gw1/IotStatus",
        R"({"primative":"IotStatus","online":true,"id":1,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})");
  }
  // Returns the row with that id, or a null Json when there is none.
  Json rowOf(uint16_t id) {
    for (const auto& row : building.rows()) {
      if (row["id"] == id) return row;
    }
    return Json();
  }

  Tracker tracker{[this](const Exchange& exchange) { building.add(exchange); }};
  Building building{tracker};
  const Clock::time_point start = Clock::now();
  // A fixed wall start makes the expected times exact: wallMs is the same instant in milliseconds.
  const WallClock::time_point wallStart = WallClock::time_point(std::chrono::seconds(1'800'000'000));
  const int64_t wallMs = 1'800'000'000'000;
};

TEST_F(BuildingOfOneGateway, RowsCarryTheListThenTheValuesRoundTripsAndFailures) {
  // Before any status or exchange, the row holds the list's fields and the model; the live fields
  // are null, values is empty and failing is false.
  EXPECT_EQ(rowOf(1).dump(),
            R"({"gw":"gw1","id":1,"model":"UEZ3SINGLE","name":"<b>Lobby</b>","uri":"modbus://1","online":null,)"
            R"("since":null,"values":"","answered":null,"share":null,"median":null,"failure":null,"failing":false})");

  // Trace: offline at 1 s, the switch query at 2 s answered in 2 ms, the power query at 3 s still
  // waiting until expire at 8 s, online again at 9 s.
  take(1s, "/orvex/device/report/gw1/IotStatus", R"({"primative":"IotStatus","online":false,"id":1})");
  switchAnswered(2s, 7);
  // The power query goes unanswered: the next frame ends its wait.
  take(3s, "/orvex/device/control/gw1/TTMsg", Frame(1, 8, "010400180002f1cc"));
  tracker.expire(start + 8s);
  take(9s, "/orvex/device/report/gw1/IotStatus", R"({"primative":"IotStatus","online":true,"id":1})");

  const Json row = rowOf(1);
  EXPECT_EQ(row["online"], true);
  // since is the wall time of the last online status, 9 s after the start.
  EXPECT_EQ(row["since"], wallMs + 9000);
  EXPECT_EQ(row["values"], "on, in local mode");
  // answered is the time of the answered query, 2000 ms, not of its answer at 2002.
  EXPECT_EQ(row["answered"], wallMs + 2000);
  // One of two queries answered gives 0.5; the median is the single round trip of 2 ms.
  EXPECT_EQ(row["share"], 0.5);
  EXPECT_EQ(row["median"], 2.0);
  // The failure is dated at the unanswered query, 3 s after the start.
  EXPECT_EQ(row["failure"].dump(),
            fmt::format(R"({{"kind":"timeout","text":"no answer within 4 s","at":{}}})", wallMs + 3000));
  EXPECT_EQ(row["failing"], true);

  switchAnswered(70s, 9);
  EXPECT_EQ(rowOf(1)["failing"], false) << "the last query was answered";
  EXPECT_EQ(rowOf(1)["failure"]["kind"], "timeout") << "the last failure stays shown";
}

TEST_F(BuildingOfOneGateway, CommandsAndListsGoIntoTheHistoryWithoutTheirTokens) {
  // A command on the input topic whose token must not reach the history.
  take(
      1s, "/iot/input/gw1",
      R"({"primative":"IotCtrl","ts":5,"ver":3,"token":"secret-token-of-a-frame","id":1,"singlePhaseAS":{"switch":0}})");
  switchAnswered(2s, 3);
  const Json detail = building.detail("gw1", 1);
  ASSERT_EQ(detail["history"].size(), 3u) << detail.dump();
  // Lines as watch prints them, after their local time.
  std::vector<std::string> lines;
  // substr(13) drops the local time in front of each line.
  for (const auto& line : detail["history"]) lines.push_back(line.get<std::string>().substr(13));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "gw1              #1 UEZ3SINGLE    config    vendor 8 product 1, modbus://1",
          "gw1              #1 UEZ3SINGLE    command   IotCtrl: off",
          "gw1              #1 UEZ3SINGLE    poll      read input registers 0x0007 x1 -> on, in local mode  2.0 ms",
      }));
  // Neither the command's token nor kFrameToken may appear anywhere in the history.
  const std::string history = detail["history"].dump();
  EXPECT_EQ(history.find("secret-token"), std::string::npos);
  EXPECT_EQ(history.find(kFrameToken), std::string::npos);
  // An id not in the list gives a null detail.
  EXPECT_TRUE(building.detail("gw1", 2).is_null());
}

TEST_F(BuildingOfOneGateway, TheHistoryAndTheAnsweredShareKeepOnlyTheLatest) {
  // Five queries left unanswered (each next frame ends the wait before it),
  // then ten answered: the share is over the last ten only.
  for (int index = 1; index <= 5; ++index) {
    take(std::chrono::seconds(index), "/orvex/device/control/gw1/TTMsg", Frame(1, index, "010400070001800b"));
  }
  for (int index = 6; index <= 15; ++index) switchAnswered(std::chrono::seconds(index), index);
  // A share of 1.0 shows the five unanswered queries lie outside the window of the last ten.
  EXPECT_EQ(rowOf(1)["share"], 1.0);

  const Json history = building.detail("gw1", 1)["history"];
  // Of all the lines these exchanges add, only twelve remain.
  ASSERT_EQ(history.size(), 12u) << history.dump();
  // The first 12 characters hold the time; compared as text, they must not decrease.
  for (size_t i = 1; i < history.size(); ++i) {
    EXPECT_LE(history[i - 1].get<std::string>().substr(0, 12), history[i].get<std::string>().substr(0, 12))
        << "oldest first";
  }
  // The newest line is the last answered poll.
  EXPECT_NE(history.back().get<std::string>().find("-> on, in local mode"), std::string::npos) << history.dump();
}

TEST_F(BuildingOfOneGateway, AnUpdateHoldsWhatChangedAndWhatWasRemoved) {
  switchAnswered(1s, 4);
  take(2s, "/orvex/device/report/gw1/IotCfg",
       R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Lobby","vID":8,"pID":1,"uri":"modbus://1"}]})");
  // Row 1 changed twice, through an answer and a new list, yet appears once; id 5, gone from the
  // list, is reported as a gw and id pair.
  const Building::Changes changes = building.takeChanges();
  ASSERT_EQ(changes.rows.size(), 1u);
  EXPECT_EQ(changes.rows[0]["name"], "Lobby");
  EXPECT_EQ(changes.removed.dump(), R"([{"gw":"gw1","id":5}])");
  // Taking the changes empties them.
  EXPECT_TRUE(building.takeChanges().empty());
}

TEST_F(BuildingOfOneGateway, ThePlotHoldsTheLastHourOfOneValue) {
  // The climate sensor: temperature in tenths of a degree.
  for (int minute = 0; minute < 70; ++minute) {
    const auto at = std::chrono::minutes(minute);
    take(at, "/orvex/device/control/gw1/TTMsg", Frame(5, minute + 1, "050300000002c58f"));
    take(at + 1ms, "/iot/output/gw1", Frame(5, minute + 1, "050304025dff9c6e00"));
    take(at + 2ms, "/orvex/device/report/gw1/IotStatus", R"({"primative":"IotStatus","online":true,"id":5})");
    take(at + 3ms, "/orvex/device/report/gw1/ThirdPartEnvsReport",
         R"({"primative":"ThirdPartEnvsReport","envs":{"humidity":605,"temperature":-100}})");
  }
  const Json plot = building.detail("gw1", 5)["plot"];
  EXPECT_EQ(plot["name"], "temperature");
  EXPECT_EQ(plot["unit"], "°C");
  // Only the last hour is kept: the polls at minutes 9 through 69, 61 points.
  ASSERT_EQ(plot["points"].size(), 61u) << "an hour of one-minute polls";
  // Each point is the wall time in ms and the value; the last one is minute 69's.
  EXPECT_EQ(plot["points"].back().dump(), fmt::format("[{},-10.0]", wallMs + 69 * 60000));
}

}  // namespace
}  // namespace iot_trace
