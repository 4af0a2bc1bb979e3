// Pairing what crosses the broker: queries with answers by gateway and
// request index, decoded answers with the adapter's reports, and the reason
// when one of them does not come. Times are given; the drivers are real.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "iot-trace/tracker.h"
#include "transfer_frame.h"

namespace iot_trace {
namespace {

using namespace std::chrono_literals;

// The queries address sub-devices 1 and 5 of the configuration taken in SetUp, and each answer
// below is used as the reply to the query above it.
const std::string kSwitchQuery = "010400070001800b";  // UEZ3SINGLE at 1
const std::string kSwitchOn = "010402000178f0";
const std::string kClimateQuery = "050300000002c58f";  // RsWS at 5
const std::string kClimate = "050304025dff9c6e00";

// Extra members go straight after the id, so values must begin with a comma, as the switch report
// below does.
std::string Status(int id, const std::string& values = "") {
  return fmt::format(R"({{"primative":"IotStatus","online":true,"id":{}{}}})", id, values);
}

// Every test starts with gw1's configuration already taken; lines collects each exchange the
// tracker hands to its callback, in order.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sub-device 9 gets vendor 3 and product 1, which the last test expects to have no driver.
    at(0ms, "/orvex/device/report/gw1/IotCfg",
       R"({"primative":"IotCfg","iots":[{"id":1,"type":1,"name":"Lobby","vID":8,"pID":1,"uri":"modbus://1"},)"
       R"({"id":5,"type":6,"name":"Climate","vID":2,"pID":8,"uri":"modbus://5"},)"
       R"({"id":9,"type":1,"name":"Spare","vID":3,"pID":1,"uri":"modbus://9"}]})");
    // Drops whatever taking the configuration produced, so each test counts its lines from zero.
    lines.clear();
  }
  void at(Clock::duration offset, const std::string& topic, const std::string& body) {
    // Times are start plus a fixed offset, so round trips come out exact: a query at 10 ms
    // answered at 48 ms gives 38 ms.
    tracker.take(topic, body, start + offset, WallClock::now());
  }
  void sent(Clock::duration offset, int id, int index, const std::string& msg) {
    // Queries go out on gw1's control topic; answers come back on /iot/output/ followed by the
    // gateway id.
    at(offset, "/orvex/device/control/gw1/TTMsg", Frame(id, index, msg));
  }
  void answered(Clock::duration offset, int id, int index, const std::string& msg, const std::string& gateway = "gw1") {
    at(offset, "/iot/output/" + gateway, Frame(id, index, msg));
  }

  std::vector<Exchange> lines;
  // Declared after lines, so the vector exists before the tracker that captures this can call
  // back.
  Tracker tracker{[this](const Exchange& exchange) { lines.push_back(exchange); }};
  const Clock::time_point start = Clock::now();
};

// The answer alone prints nothing; the exchange is complete only once the matching IotStatus
// report arrives.
TEST_F(Pairing, AQueryItsAnswerAndTheReportThatFollowsAreOneExchange) {
  sent(10ms, 1, 7, kSwitchQuery);
  answered(48ms, 1, 7, kSwitchOn);
  EXPECT_TRUE(lines.empty()) << "printed before the report came";
  at(49ms, "/orvex/device/report/gw1/IotStatus",
     Status(1, R"(,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null})"));

  ASSERT_EQ(lines.size(), 1u);
  const Exchange& exchange = lines[0];
  EXPECT_EQ(exchange.kind, Kind::poll);
  EXPECT_EQ(exchange.model, "UEZ3SINGLE");
  EXPECT_EQ(exchange.request.text, "read input registers 0x0007 x1");
  EXPECT_EQ(exchange.valuesText, "on, in local mode");
  EXPECT_DOUBLE_EQ(*exchange.rttMs, 38.0);
  EXPECT_EQ(exchange.report, "IotStatus");
  EXPECT_FALSE(exchange.failed()) << exchange.error;
}

// The sensor needs both reports before its exchange is printed; the values are tenths, so 605
// reads as 60.5 % and -100 as -10.0 °C.
TEST_F(Pairing, ReadingsAreReportedAsPresenceThenEnvironment) {
  sent(0ms, 5, 3, kClimateQuery);
  answered(5ms, 5, 3, kClimate);
  at(6ms, "/orvex/device/report/gw1/IotStatus", Status(5));
  EXPECT_TRUE(lines.empty());
  at(7ms, "/orvex/device/report/gw1/ThirdPartEnvsReport",
     R"({"primative":"ThirdPartEnvsReport","envs":{"humidity":605,"temperature":-100}})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].report, "IotStatus+ThirdPartEnvsReport");
  EXPECT_EQ(lines[0].valuesText, "humidity 60.5 %, temperature -10.0 °C");
}

// The wait ends at exactly 4000 ms, not at 3999. An answer after that becomes a line of its own,
// of kind answer, naming the 5.2 s it took.
TEST_F(Pairing, NoAnswerWithinFourSecondsThenTheLateAnswerIsNamed) {
  sent(0ms, 1, 7, kSwitchQuery);
  tracker.expire(start + 3999ms);
  EXPECT_TRUE(lines.empty());
  tracker.expire(start + 4000ms);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].errorKind, kTimeout);
  EXPECT_EQ(lines[0].error, "no answer within 4 s");

  answered(5200ms, 1, 7, kSwitchOn);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].kind, Kind::answer);
  EXPECT_EQ(lines[1].errorKind, kLate);
  EXPECT_EQ(lines[1].error, "answer to request 7 came 5.2 s after its query, the adapter waits 4 s");
}

// A new query from the same gateway closes whatever the previous one still waited for. An answer
// without a report gives kNoReport with its values kept; a query with no answer gives a timeout
// that notes the adapter went on early.
TEST_F(Pairing, TheNextFrameOfAGatewayEndsWhatThePreviousOneWaitedFor) {
  sent(0ms, 1, 1, kSwitchQuery);
  answered(10ms, 1, 1, kSwitchOn);
  sent(20ms, 5, 2, kClimateQuery);  // the adapter went on without a report
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].errorKind, kNoReport);
  EXPECT_EQ(lines[0].valuesText, "on, in local mode");

  sent(30ms, 1, 3, kSwitchQuery);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].errorKind, kTimeout);
  EXPECT_EQ(lines[1].error, "no answer within 4 s (the adapter went on earlier)");
  EXPECT_EQ(lines[1].id, 5);

  // With no later query, the report for this answer is waited for until expire runs, here 2 s
  // after the answer.
  answered(40ms, 1, 3, kSwitchOn);
  tracker.expire(start + 40ms + 2s);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].errorKind, kNoReport) << "no report within the wait";
}

// A write is printed as soon as it is sent, with no answer waited for.
TEST_F(Pairing, ControlFramesAtOnceAndTheQueriesThatFollowThem) {
  sent(0ms, 1, 0, "010601d00001480f");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, Kind::control);
  EXPECT_EQ(lines[0].request.text, "write register 0x01d0 = 0x0001");

  sent(2s, 1, 4, kSwitchQuery);
  // Each query closes the one before it, so lines[1] is the query at 2 s and lines[2] the one at
  // 20 s; only the first still counts as following the command.
  sent(20s, 1, 5, kSwitchQuery);
  sent(21s, 5, 6, kClimateQuery);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].kind, Kind::followUp);
  EXPECT_EQ(lines[2].kind, Kind::poll) << "16 s after the command the series is over";
}

// Four lines: the offline report, an answer from a sub-device with no driver, an answer on gw2
// where no query was sent, and an exception answer to a query that did have a driver.
TEST_F(Pairing, PresenceChangesAndAnswersNoDriverCanRead) {
  at(0ms, "/orvex/device/report/gw1/IotStatus", R"({"primative":"IotStatus","online":false,"id":1})");
  sent(1ms, 9, 8, "090400070001812a");
  answered(2ms, 9, 8, "090402000179f8");
  answered(3ms, 1, 9, kSwitchOn, "gw2");
  sent(4ms, 1, 10, kSwitchQuery);
  answered(5ms, 1, 10, "018402c2c1");

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].kind, Kind::presence);
  EXPECT_EQ(lines[0].note, "reported offline");
  EXPECT_EQ(lines[1].errorKind, kUnknownDevice);
  EXPECT_EQ(lines[1].error, "#9 has no driver: no driver for vendor 3 product 1");
  EXPECT_EQ(lines[2].errorKind, kUnmatched) << "gw2 sent no query";
  EXPECT_EQ(lines[3].errorKind, "exception");
  EXPECT_EQ(lines[3].error, "exception code 0x02: illegal data address");
}

}  // namespace
}  // namespace iot_trace
