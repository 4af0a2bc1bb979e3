// Poll cycles, reachability and the reports that follow answers, at their
// real times: the first cycle 2 s after the gateway's block is made, each next
// one 60 s after the previous cycle ended, 4 s for each answer.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core_harness.h"
#include "support/log_capture.h"
#include "test_driver.h"

using namespace device_test;
using adapter::log::Level;

namespace {

std::string Entry(int id, int vendor, int product) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":"d","vID":)" + std::to_string(vendor) + R"(,"pID":)" +
         std::to_string(product) + R"(,"uri":"modbus://1"})";
}

// A gateway that answers the sub-devices in `answering` with `reply`.
GatewayPolicy Answering(std::shared_ptr<std::set<int>> answering, std::string reply = "on") {
  return [answering, reply](const std::string&, uint16_t subId, const std::string&) -> std::optional<std::string> {
    if (answering->count(subId)) return reply;
    return std::nullopt;
  };
}

std::optional<Published> Reported(CoreHarness& core, const std::string& topic, const std::string& body,
                                  Clock::duration limit = 5min) {
  return core.waitFor([&](const Published& p) { return p.topic == topic && p.body == body; }, limit);
}

int Count(CoreHarness& core, const std::string& body) {
  int n = 0;
  for (const auto& item : core.published()) n += item.body == body;
  return n;
}

std::vector<Clock::time_point> QueryTimes(CoreHarness& core) {
  std::vector<Clock::time_point> times;
  for (const auto& item : core.published()) {
    if (item.isQuery()) times.push_back(item.at);
  }
  return times;
}

}  // namespace

TEST(Polling, TheFirstCycleComesTwoSecondsAfterTheBlockAndBringsAnAnsweringSubDeviceOnline) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(Answering(answering));
  testing_support::LogCapture capture;
  const auto created = core.now();
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  core.advance(1999ms);
  EXPECT_TRUE(QueryTimes(core).empty());
  core.advance(1ms);
  auto items = core.published();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].body, Presence(3, false));
  EXPECT_EQ(items[1].frame(), "q1");
  EXPECT_EQ(items[1].resIndex(), 1);
  EXPECT_EQ(items[1].at - created, 2s);
  EXPECT_EQ(
      items[2].body,
      R"({"primative":"IotStatus","online":true,"id":3,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})");
  EXPECT_EQ(items[3].body, Presence(3, true));
  EXPECT_EQ(capture.count(Level::Warn, "send dev:gw1 rf:3 query cmd:&{q1 <nil>}"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "wait rf id:3 of status now"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "recv query status of rfID:3, cur id:3"), 1);
  EXPECT_EQ(capture.count(Level::Debug, "get all rf status timer now:gw1"), 1);
}

TEST(Polling, TheNextCycleComesSixtySecondsAfterThePreviousOneEnded) {
  // Sub-device 3 answers, 4 does not: the first cycle ends when 4's query gives
  // up, 4 s after it went out.
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "," + Entry(4, 8, 1) + "]");
  core.advance(2s);
  ASSERT_EQ(QueryTimes(core).size(), 2u);
  const auto cycleEnded = QueryTimes(core)[1] + 4s;
  core.advance(4s + 59999ms);
  EXPECT_EQ(QueryTimes(core).size(), 2u);
  core.advance(1ms);
  ASSERT_EQ(QueryTimes(core).size(), 4u);
  EXPECT_EQ(QueryTimes(core)[2] - cycleEnded, 60s);
}

TEST(Polling, ASubDeviceGoesOfflineAtTheEndOfTheThirdFullyFailedCycle) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, true), 2s));
  testing_support::LogCapture capture;
  answering->clear();
  core.clearPublished();
  const auto start = core.now();
  // Cycles at 60 s, 124 s and 188 s, each ending 4 s later.
  auto offline = Reported(core, StatusTopic("gw1"), Presence(3, false));
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->at - start, 60s + 4s + 60s + 4s + 60s + 4s);
  EXPECT_EQ(capture.count(Level::Warn, "get query result timeout :gw1, msgID:2"), 1);
  EXPECT_EQ(capture.countContaining("get query result timeout :gw1"), 3);
  EXPECT_EQ(core.sub("gw1", 3)->lostStatusCount, 3);
}

TEST(Polling, PartialAnswersKeepASubDeviceOnlineAndResetItsCount) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core([answering](const std::string&, uint16_t, const std::string& frame) {
    return !answering->empty() || frame == "q2" ? std::optional<std::string>("on") : std::nullopt;
  });
  core.configure("gw1", "[" + Entry(3, 8, 2) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, true), 2s));
  core.sub("gw1", 3)->lostStatusCount = 2;
  answering->clear();  // only q2 is answered from now on
  testing_support::LogCapture capture;
  core.advance(10min);
  EXPECT_GE(capture.countContaining("get query result timeout :gw1"), 4);
  const auto record = core.sub("gw1", 3);
  EXPECT_TRUE(record->online);
  EXPECT_EQ(record->lostStatusCount, 0);
  EXPECT_EQ(Count(core, Presence(3, false)), 1);  // only the one of the configuration
}

TEST(Polling, AnEmptyQueryListNeverBringsOnlineAndTakesAnOnlineDeviceOffline) {
  CoreHarness core([](const std::string&, uint16_t, const std::string&) { return "on"; });
  testing_support::LogCapture capture;
  core.configure("gw1", "[" + Entry(3, 8, 0) + "]");
  core.advance(2s + 60s + 60s);
  EXPECT_EQ(capture.count(Level::Debug, "get all rf status timer now:gw1"), 3);
  EXPECT_EQ(Count(core, Presence(3, true)), 0);

  // A command's follow-up answer brings it online; three empty polls take it offline.
  core.clearPublished();
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.body.find("\"online\":true") != std::string::npos; }, 0s));
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, false), 3min));
}

TEST(Polling, FollowUpAnswersReportStatusButAreNoPollOutcomes) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.body.find("\"online\":true") != std::string::npos; }, 0s));
  answering->clear();
  core.clearPublished();
  // Had the follow-up answer been taken as a poll outcome, the first poll would
  // count as answered and the count would lag one cycle behind.
  testing_support::LogCapture capture;
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, false)));
  EXPECT_EQ(capture.countContaining("get query result timeout :gw1"), 3);
}

TEST(Polling, AnEnvironmentAnswerGivesThePresenceReportThenTheReadings) {
  CoreHarness core([](const std::string&, uint16_t, const std::string&) { return "env"; });
  core.configure("gw1", "[" + Entry(7, 1, 1) + "]");
  ASSERT_TRUE(Reported(core, EnvTopic("gw1"),
                       R"({"primative":"ThirdPartEnvsReport","envs":{"humidity":40,"temperature":215}})", 2s));
  auto items = core.published();
  size_t readings = 0;
  while (items[readings].body.find("\"humidity\":40") == std::string::npos) ++readings;
  EXPECT_EQ(items[readings - 1].body, Presence(7, true));
  EXPECT_EQ(items[readings - 2].frame(), "q1");
}

TEST(Polling, SubDeviceZeroIsPolledLikeAnyOther) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{0, 1});
  CoreHarness core(Answering(answering));
  core.configure("gw1", "[" + Entry(0, 8, 1) + "," + Entry(1, 8, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(0, true), 2s));
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(1, true), 2s));
  answering->erase(0);
  core.clearPublished();
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(0, false)));
  EXPECT_TRUE(core.sub("gw1", 1)->online);
  EXPECT_FALSE(core.sub("gw1", 0)->online);
  EXPECT_EQ(Count(core, Presence(1, false)), 0);
}

TEST(Polling, DriverFailuresAreCaughtWhereTheyHappen) {
  CoreHarness core;
  core.configure("gw1", "[" + Entry(3, 8, 1) + "," + Entry(4, 8, 1) + "]");
  testing_support::LogCapture capture;
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":9}})"), 0);
  EXPECT_EQ(capture.count(Level::Warn, "processDeviceInputMsg recv panic info now driver failed on purpose\n"), 1);

  // A refused command sends nothing and starts no follow-ups.
  core.clearPublished();
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":3})"), 0);
  core.advance(1s);
  EXPECT_TRUE(core.published().empty());

  // An answer whose decoding throws counts as reported; one naming another
  // sub-device is reported under the answer's id.
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  auto query = core.waitFor([](const Published& p) { return p.isQuery(); }, 0s);
  ASSERT_TRUE(query);
  core.answer("gw1", 3, query->resIndex(), "boom");
  EXPECT_EQ(capture.count(Level::Warn, "sendMsgToOrvexServer recv panic info now bad answer\n"), 1);
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":0}})");
  auto second = core.waitFor([&](const Published& p) { return p.isQuery() && p.resIndex() != query->resIndex(); }, 0s);
  ASSERT_TRUE(second);
  core.answer("gw1", 4, second->resIndex(), "off");
  ASSERT_TRUE(core.waitFor(
      [](const Published& p) {
        return p.body ==
               R"({"primative":"IotStatus","online":true,"id":4,"singlePhaseAS":{"switch":0,"local_opt":true,"power":null}})";
      },
      0s));
  EXPECT_TRUE(core.sub("gw1", 4)->online);
}

// Whatever a driver's poll query list throws, the cycle goes on with the next
// sub-device.
TEST(Polling, AFailingQueryListIsCaughtAndTheCycleGoesOn) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{4});
  CoreHarness core(Answering(answering));
  testing_support::LogCapture capture;
  core.configure("gw1", "[" + Entry(3, kVendorSwitch, kProductFailingQueries) + "," + Entry(4, kVendorSwitch, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(4, true), 2s));
  EXPECT_EQ(capture.count(Level::Warn, "sendGetRFStatus recv panic info now unknown failure\n"), 1);
}

// A cycle that falls due while the send queue is full starts once the runner
// is between two entries; its query waits for room behind the producers that
// came before it, and the runner goes on draining meanwhile.
TEST(Polling, ACycleStartedWhileTheSendQueueIsFullQueuesBehindTheWaitingProducers) {
  CoreHarness core([](const std::string&, uint16_t, const std::string& frame) -> std::optional<std::string> {
    return frame == "held" ? std::nullopt : std::optional<std::string>("on");
  });
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  auto block = core.block("gw1");
  // The runner waits for the held query's answer while 128 frames fill the
  // queue and one more waits for room.
  core.run([](std::shared_ptr<iot::device::dcb> block) -> adapter::runtime::Task<> {
    co_await block->sendQueryMsgToQueue(3, "held", adapter::product::kMsgTypeCtrlQuery, nullptr);
    for (int i = 0; i < 128; ++i) co_await block->sendCmdMsgToQueue(3, "c", adapter::product::kMsgTypeCtrl);
  }(block));
  auto late = core.start(block->sendCmdMsgToQueue(3, "late", adapter::product::kMsgTypeCtrl));
  EXPECT_FALSE(late.ready());
  testing_support::LogCapture capture;
  core.advance(2s);
  // Due, the cycle starts; its query waits for room behind the producer
  // that was waiting first.
  EXPECT_EQ(capture.count(Level::Debug, "get all rf status timer now:gw1"), 1);

  core.answer("gw1", 3, 1, "on");
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.frame() == "q1"; }, 0s));
  EXPECT_TRUE(late.ready());
  std::vector<std::string> frames;
  for (const auto& item : core.on(ControlTopic("gw1"))) {
    if (item.frame() != "c") frames.push_back(item.frame());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"held", "late", "q1"}));
}

TEST(Polling, ACycleGoesOnWhileTheSendQueueIsFull) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{4});
  CoreHarness core(Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "," + Entry(4, 8, 1) + "]");
  auto first = core.waitFor([](const Published& p) { return p.isQuery() && p.subId() == 3; }, 2s);
  ASSERT_TRUE(first);

  // While sub-device 3's query waits, a producer fills the send queue and waits beyond it.
  auto block = core.block("gw1");
  auto queued = std::make_shared<int>(0);
  auto producer =
      core.start([](std::shared_ptr<iot::device::dcb> block, std::shared_ptr<int> queued) -> adapter::runtime::Task<> {
        for (int i = 0; i < 130; ++i) {
          co_await block->sendCmdMsgToQueue(3, "c", adapter::product::kMsgTypeCtrl);
          ++*queued;
        }
      }(block, queued));
  EXPECT_EQ(*queued, 128);
  core.answer("gw1", 3, first->resIndex(), "on");

  // The next poll query waits for room with the producer instead of blocking
  // the runner on its own queue.
  EXPECT_TRUE(Reported(core, StatusTopic("gw1"), Presence(4, true), 0s));
  EXPECT_TRUE(producer.ready());
  // Every frame went out: both poll queries and all 130 control frames.
  EXPECT_EQ(core.on(ControlTopic("gw1")).size(), 132u);
  EXPECT_TRUE(core.sub("gw1", 3)->online);
}

// The poll cycle starts when due, or once no handler of the gateway runs; its
// queries queue behind what was queued before it started.
std::vector<std::string> FrameTexts(CoreHarness& core, const std::string& gateway) {
  std::vector<std::string> frames;
  for (const auto& item : core.on(ControlTopic(gateway))) frames.push_back(item.frame());
  return frames;
}

TEST(Polling, ACycleDueWhileTheRunnerWaitsForAnAnswerQueuesItsQueryAtOnce) {
  CoreHarness core;  // nothing answers: every query waits its 4 s
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  core.advance(1s);
  core.command("gw1", Switch(3, 1));  // ctrl1, then its status query, waited for until 5 s
  core.advance(2s);                   // the cycle fell due at 2 s
  core.command("gw1", Switch(3, 0));
  core.advance(10s);
  EXPECT_EQ(FrameTexts(core, "gw1"), (std::vector<std::string>{"ctrl1", "status", "q1", "ctrl0", "status"}));
}

TEST(Polling, ACycleDueDuringADriversPauseBetweenTwoFramesPutsNoQueryBetweenThemAndStartsWhenTheHandlerEnds) {
  CoreHarness core;
  core.configure("gw1", "[" + Entry(3, kVendorPausing, 1) + "]");
  core.advance(1800ms);
  const Delivered command = core.deliverAsync("/iot/input/gw1", Switch(3, 1));
  ASSERT_FALSE(command.ready());  // in the pause, past the cycle's 2 s
  core.advance(kPreparePause);
  ASSERT_TRUE(command.ready());
  // The runner now waits for the status query's answer; a frame queued after
  // the handler ended goes out after the cycle's first query.
  core.advance(1s);
  core.run(core.block("gw1")->sendCmdMsgToQueue(3, "late", adapter::product::kMsgTypeCtrl));
  core.advance(7s);
  EXPECT_EQ(FrameTexts(core, "gw1"), (std::vector<std::string>{"prepare", "ctrl1", "status", "q1", "late"}));
  EXPECT_EQ(core.on(ControlTopic("gw1"))[3].at - core.on(ControlTopic("gw1"))[2].at, 4s);
}

TEST(Polling, ACycleDueWhileAConfigurationIsAppliedPollsTheNewList) {
  CoreHarness core;
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  core.advance(1995ms);
  // The configuration's first report finds the publish queue full and waits
  // 10 ms for room: the cycle falls due meanwhile.
  core.fillPublishQueueBeforeNextDelivery();
  const Delivered applied =
      core.deliverAsync("/orvex/device/report/gw1/IotCfg", R"({"primative":"IotCfg","iots":[)" + Entry(4, 8, 1) + "]}");
  ASSERT_FALSE(applied.ready());
  core.advance(10ms);
  ASSERT_TRUE(applied.ready());
  core.advance(4s);
  std::vector<int> polled;
  for (const auto& item : core.published()) {
    if (item.isQuery()) polled.push_back(item.subId());
  }
  EXPECT_EQ(polled, std::vector<int>{4});
}
