// What a gateway block counts for the metrics: the queries it sends that wait
// for an answer, the answers that came, the waits that ended without one,
// the commands it received, and each answer's time from its query.
#include <gtest/gtest.h>

#include "adapter/lib/metrics/histogram.h"
#include "core_harness.h"

using namespace device_test;

namespace {

std::string Entry(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":"d","vID":8,"pID":1,"uri":"modbus://1"})";
}

std::function<bool(const Published&)> QueryTo(int subId) {
  return [subId](const Published& p) { return p.isQuery() && p.subId() == subId; };
}

TEST(GatewayCounts, QueriesAnswersTimeoutsCommandsAndAnswerTimes) {
  adapter::metrics::Histogram answerSeconds({0.25, 0.5, 4});
  CoreHarness core(nullptr, &answerSeconds);
  core.configure("gw1", "[" + Entry(3) + "," + Entry(4) + "]");

  // The first cycle: 3 answers 300 ms after its query, 4 never does.
  const auto toThree = core.waitFor(QueryTo(3));
  ASSERT_TRUE(toThree);
  core.advance(300ms);
  core.answer("gw1", 3, toThree->resIndex(), "on");
  const auto toFour = core.waitFor(QueryTo(4));
  ASSERT_TRUE(toFour);
  core.advance(iot::device::kAnswerTimeout - 1ms);
  EXPECT_EQ(core.block("gw1")->counts().answerTimeouts, 0u);
  core.advance(1ms);
  auto counts = core.block("gw1")->counts();
  EXPECT_EQ(counts.queries, 2u);
  EXPECT_EQ(counts.answers, 1u);
  EXPECT_EQ(counts.answerTimeouts, 1u);
  EXPECT_EQ(counts.commands, 0u);
  EXPECT_EQ(answerSeconds.count(), 1u);
  EXPECT_DOUBLE_EQ(answerSeconds.sum(), 0.3);
  EXPECT_EQ(answerSeconds.cumulativeCounts(), (std::vector<uint64_t>{0, 1, 1}));

  // Every command received counts, whether or not it can be carried out;
  // the one carried out is followed by its state query, answered at once.
  core.setPolicy([](const std::string&, uint16_t subId, const std::string&) -> std::optional<std::string> {
    if (subId == 3) return "on";
    return std::nullopt;
  });
  core.deliverAsync("/iot/input/gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  core.deliverAsync("/iot/input/gw1", R"({"primative":"IotCtrl","id":9,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(core.advanceUntil([&] { return core.block("gw1")->counts().answers == 2; }, 10s));
  counts = core.block("gw1")->counts();
  EXPECT_EQ(counts.commands, 2u);
  EXPECT_EQ(counts.queries, 3u);
  EXPECT_EQ(counts.answerTimeouts, 1u);
  EXPECT_EQ(answerSeconds.count(), 2u);
  EXPECT_DOUBLE_EQ(answerSeconds.sum(), 0.3);
}

}  // namespace
