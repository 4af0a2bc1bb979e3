// What a gateway block counts for the metrics: the queries it sends that wait
// for an answer, the answers that came, the waits that ended without one,
// the commands it received, and the answer times when it is given a
// histogram.
#include <gtest/gtest.h>

#include <set>

#include "adapter/lib/metrics/histogram.h"
#include "core_harness.h"

using namespace device_test;

namespace {

iot::device::Timing OneCycle() {
  iot::device::Timing timing;
  timing.firstPoll = 20ms;
  timing.pollInterval = 1h;
  timing.answerTimeout = 40ms;
  return timing;
}

std::string Entry(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":"d","vID":8,"pID":1,"uri":"modbus://1"})";
}

TEST(GatewayCounts, QueriesAnswersTimeoutsCommandsAndAnswerTimes) {
  // Sub-device 3 answers, 4 never does.
  CoreHarness core(OneCycle(), [](const std::string&, uint16_t subId, const std::string&) -> std::optional<std::string> {
    if (subId == 3) return "on";
    return std::nullopt;
  });
  adapter::metrics::Histogram answerSeconds({0.01, 1});
  core.onLoop([&] { core.service().getDCB("gw1")->observeAnswerTimes(&answerSeconds); });
  core.configure("gw1", "[" + Entry(3) + "," + Entry(4) + "]");
  const auto counts = [&] { return core.onLoop([&] { return core.service().findDCB("gw1")->counts(); }); };
  ASSERT_TRUE(Eventually([&] { return counts().answerTimeouts == 1; }));
  EXPECT_EQ(counts().queries, 2u);
  EXPECT_EQ(counts().answers, 1u);
  EXPECT_EQ(counts().commands, 0u);
  EXPECT_EQ(core.onLoop([&] { return answerSeconds.count(); }), 1u);
  EXPECT_LT(core.onLoop([&] { return answerSeconds.sum(); }), 0.04) << "an answer within the wait";

  // Every command received counts, whether or not it can be carried out;
  // the one carried out is followed by its state query, answered.
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  core.command("gw1", R"({"primative":"IotCtrl","id":9,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(Eventually([&] { return counts().answers == 2; }));
  EXPECT_EQ(counts().commands, 2u);
  EXPECT_EQ(counts().queries, 3u);
  EXPECT_EQ(counts().answerTimeouts, 1u);
  EXPECT_EQ(core.onLoop([&] { return answerSeconds.count(); }), 2u);
}

}  // namespace
