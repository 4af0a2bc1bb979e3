// A handler that waits holds up later deliveries, never the loop: a flood of
// commands for a gateway whose devices never answer fills its send queue, and
// the dispatcher waits minutes for room while another gateway's poll goes on,
// one query per 4 s answer wait. Once the flood is through, the command held
// behind it is carried out.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_harness.h"
#include "support/log_capture.h"

using namespace device_test;

namespace {

const std::string kSilent = "gw-silent";
const std::string kOther = "gw-other";
// Each command is followed by a status query that waits out its 4 s: more
// commands than the queue's 128 places make producers wait for room.
constexpr int kFloodCommands = 140;

std::string Breakers(int count) {
  std::string list = "[";
  for (int id = 1; id <= count; ++id) {
    if (id > 1) list += ",";
    list += R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":"b","vID":8,"pID":1,"uri":"modbus://1"})";
  }
  return list + "]";
}

std::string Switch(int value) {
  return R"({"primative":"IotCtrl","id":1,"singlePhaseAS":{"switch":)" + std::to_string(value) + "}}";
}

}  // namespace

TEST(HeldDelivery, AFloodForASilentGatewayHoldsUpDeliveriesButNotTheOtherGatewaysPoll) {
  CoreHarness core;  // no gateway answers
  core.configure(kSilent, Breakers(1));
  core.configure(kOther, Breakers(64));  // its poll makes one query per 4 s for minutes
  core.advance(2s);

  std::vector<Delivered> flood;
  for (int command = 0; command < kFloodCommands; ++command)
    flood.push_back(core.deliverAsync("/iot/input/" + kSilent, Switch(command % 2)));
  ASSERT_FALSE(flood.back().ready()) << "the dispatcher should wait for room in the send queue";
  const auto held = core.now();
  const Delivered other = core.deliverAsync("/iot/input/" + kOther, Switch(1));
  const size_t framesBefore = core.on(ControlTopic(kOther)).size();

  ASSERT_TRUE(core.advanceUntil([&] { return other.ready(); }, 20min));
  const auto waited = core.now() - held;
  EXPECT_GE(waited, 2min) << "the dispatcher did not wait for room";
  EXPECT_TRUE(
      core.waitFor([](const Published& p) { return p.topic == ControlTopic(kOther) && p.frame() == "ctrl1"; }, 0s));

  // The poll's queries ("q1"); the command's own status query comes between them.
  std::vector<Clock::time_point> queries;
  for (const auto& item : core.on(ControlTopic(kOther))) {
    if (item.frame() == "q1") queries.push_back(item.at);
  }
  ASSERT_GT(queries.size(), framesBefore + 20);
  Clock::duration longestGap{};
  for (size_t i = framesBefore + 1; i < queries.size(); ++i)
    longestGap = std::max(longestGap, queries[i] - queries[i - 1]);
  // One query per answer wait; between two cycles the last wait and the 60 s pause.
  EXPECT_LE(longestGap, 4s + 60s);
  for (size_t i = framesBefore + 1; i < queries.size(); ++i) {
    const auto gap = queries[i] - queries[i - 1];
    EXPECT_TRUE(gap == 4s || gap == 4s + 60s)
        << "gap of " << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms";
  }
}
