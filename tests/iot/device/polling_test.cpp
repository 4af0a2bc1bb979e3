// Poll cycles, reachability and the reports that follow answers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core_harness.h"
#include "test_driver.h"
#include "support/log_capture.h"

using namespace device_test;
using adapter::log::Level;

namespace {

iot::device::Timing FastPolling() {
  iot::device::Timing timing;
  timing.firstPoll = 20ms;
  timing.pollInterval = 150ms;
  timing.answerTimeout = 40ms;
  return timing;
}

std::string Entry(int id, int vendor, int product) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":1,"name":"d","vID":)" + std::to_string(vendor) +
         R"(,"pID":)" + std::to_string(product) + R"(,"uri":"modbus://1"})";
}

// A gateway that answers the sub-devices in `answering` with `reply`.
GatewayPolicy Answering(std::shared_ptr<std::set<int>> answering, std::string reply = "on") {
  return [answering, reply](const std::string&, uint16_t subId, const std::string&) -> std::optional<std::string> {
    if (answering->count(subId)) return reply;
    return std::nullopt;
  };
}

bool Reported(CoreHarness& core, const std::string& topic, const std::string& body) {
  return core.waitFor([&](const device_test::Published& p) { return p.topic == topic && p.body == body; }).has_value();
}

int Count(CoreHarness& core, const std::string& body) {
  int n = 0;
  for (const auto& item : core.published()) n += item.body == body;
  return n;
}

}  // namespace

TEST(Polling, AnAnsweredPollBringsASubDeviceOnline) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(FastPolling(), Answering(answering));
  testing_support::LogCapture capture;
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, true)));
  auto items = core.published();
  ASSERT_GE(items.size(), 4u);
  EXPECT_EQ(items[0].body, Presence(3, false));
  EXPECT_EQ(items[1].frame(), "q1");
  EXPECT_EQ(items[1].resIndex(), 1);
  EXPECT_EQ(items[2].body,
            R"({"primative":"IotStatus","online":true,"id":3,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})");
  EXPECT_EQ(items[3].body, Presence(3, true));
  EXPECT_EQ(capture.count(Level::Warn, "send dev:gw1 rf:3 query cmd:&{q1 <nil>}"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "wait rf id:3 of status now"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "recv query status of rfID:3, cur id:3"), 1);
  EXPECT_EQ(capture.count(Level::Debug, "get all rf status timer now:gw1"), 1);
}

TEST(Polling, ASubDeviceGoesOfflineAtTheEndOfTheThirdFullyFailedCycle) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(FastPolling(), Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, true)));
  testing_support::LogCapture capture;
  answering->clear();
  core.clearPublished();
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, false)));
  EXPECT_EQ(capture.count(Level::Warn, "get query result timeout :gw1, msgID:2"), 1);
  EXPECT_EQ(capture.countContaining("get query result timeout :gw1"), 3);
  EXPECT_EQ(core.sub("gw1", 3)->lostStatusCount, 3);
}

TEST(Polling, PartialAnswersKeepASubDeviceOnlineAndResetItsCount) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(FastPolling(), [answering](const std::string&, uint16_t, const std::string& frame) {
    return !answering->empty() || frame == "q2" ? std::optional<std::string>("on") : std::nullopt;
  });
  core.configure("gw1", "[" + Entry(3, 8, 2) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, true)));
  core.onLoop([&] { core.service().findDCB("gw1")->findSub(3)->lostStatusCount = 2; });
  answering->clear();  // only q2 is answered from now on
  testing_support::LogCapture capture;
  ASSERT_TRUE(Eventually([&] { return capture.countContaining("get query result timeout :gw1") >= 4; }));
  const auto record = core.sub("gw1", 3);
  EXPECT_TRUE(record->online);
  EXPECT_EQ(record->lostStatusCount, 0);
  EXPECT_EQ(Count(core, Presence(3, false)), 1);  // only the one of the configuration
}

TEST(Polling, AnEmptyQueryListNeverBringsOnlineAndTakesAnOnlineDeviceOffline) {
  iot::device::Timing timing = FastPolling();
  timing.pollInterval = 60ms;
  CoreHarness core(timing, [](const std::string&, uint16_t, const std::string&) { return "on"; });
  testing_support::LogCapture capture;
  core.configure("gw1", "[" + Entry(3, 8, 0) + "]");
  ASSERT_TRUE(Eventually([&] { return capture.count(Level::Debug, "get all rf status timer now:gw1") >= 3; }));
  EXPECT_EQ(Count(core, Presence(3, true)), 0);

  // A command's follow-up answer brings it online; three empty polls take it offline.
  core.clearPublished();
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(core.waitFor([](const device_test::Published& p) { return p.body.find("\"online\":true") != std::string::npos; }));
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, false)));
}

TEST(Polling, FollowUpAnswersReportStatusButAreNoPollOutcomes) {
  iot::device::Timing timing = FastPolling();
  timing.firstPoll = 300ms;
  auto answering = std::make_shared<std::set<int>>(std::set<int>{3});
  CoreHarness core(timing, Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  ASSERT_TRUE(core.waitFor([](const device_test::Published& p) { return p.body.find("\"online\":true") != std::string::npos; }));
  answering->clear();
  core.clearPublished();
  // Had the follow-up answer been taken as a poll outcome, the first poll would
  // count as answered and the count would lag one cycle behind.
  testing_support::LogCapture capture;
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(3, false)));
  EXPECT_EQ(capture.countContaining("get query result timeout :gw1"), 3);
}

TEST(Polling, AnEnvironmentAnswerGivesThePresenceReportThenTheReadings) {
  CoreHarness core(FastPolling(), [](const std::string&, uint16_t, const std::string&) { return "env"; });
  core.configure("gw1", "[" + Entry(7, 1, 1) + "]");
  ASSERT_TRUE(Reported(core, EnvTopic("gw1"), R"({"primative":"ThirdPartEnvsReport","envs":{"humidity":40,"temperature":215}})"));
  auto items = core.published();
  size_t readings = 0;
  while (items[readings].body.find("\"humidity\":40") == std::string::npos) ++readings;
  EXPECT_EQ(items[readings - 1].body, Presence(7, true));
  EXPECT_EQ(items[readings - 2].frame(), "q1");
}

TEST(Polling, SubDeviceZeroIsPolledLikeAnyOther) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{0, 1});
  CoreHarness core(FastPolling(), Answering(answering));
  core.configure("gw1", "[" + Entry(0, 8, 1) + "," + Entry(1, 8, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(0, true)));
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(1, true)));
  answering->erase(0);
  core.clearPublished();
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(0, false)));
  EXPECT_TRUE(core.sub("gw1", 1)->online);
  EXPECT_FALSE(core.sub("gw1", 0)->online);
  EXPECT_EQ(Count(core, Presence(1, false)), 0);
}

TEST(Polling, DriverFailuresAreCaughtWhereTheyHappen) {
  iot::device::Timing timing = FastPolling();
  timing.firstPoll = std::chrono::hours(1);
  CoreHarness core(timing);
  core.configure("gw1", "[" + Entry(3, 8, 1) + "," + Entry(4, 8, 1) + "]");
  ASSERT_TRUE(core.waitForCount(2));
  testing_support::LogCapture capture;
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":9}})"), 0);
  EXPECT_EQ(capture.count(Level::Warn, "processDeviceInputMsg recv panic info now driver failed on purpose\n"), 1);

  // A refused command sends nothing and starts no follow-ups.
  core.clearPublished();
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":3})"), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(core.published().empty());

  // An answer whose decoding throws counts as reported; one naming another
  // sub-device is reported under the answer's id.
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":1}})");
  auto query = core.waitFor([](const device_test::Published& p) { return p.isQuery(); });
  ASSERT_TRUE(query);
  core.answer("gw1", 3, query->resIndex(), "boom");
  EXPECT_TRUE(Eventually([&] { return capture.count(Level::Warn, "sendMsgToOrvexServer recv panic info now bad answer\n") == 1; }));
  core.command("gw1", R"({"primative":"IotCtrl","id":3,"singlePhaseAS":{"switch":0}})");
  auto second = core.waitFor([&](const device_test::Published& p) { return p.isQuery() && p.resIndex() != query->resIndex(); });
  ASSERT_TRUE(second);
  core.answer("gw1", 4, second->resIndex(), "off");
  ASSERT_TRUE(core.waitFor([](const device_test::Published& p) {
    return p.body == R"({"primative":"IotStatus","online":true,"id":4,"singlePhaseAS":{"switch":0,"local_opt":true,"power":null}})";
  }));
  EXPECT_TRUE(core.sub("gw1", 4)->online);
}

// Whatever a driver's poll query list throws, the cycle goes on with the next
// sub-device.
TEST(Polling, AFailingQueryListIsCaughtAndTheCycleGoesOn) {
  auto answering = std::make_shared<std::set<int>>(std::set<int>{4});
  CoreHarness core(FastPolling(), Answering(answering));
  testing_support::LogCapture capture;
  core.configure("gw1", "[" + Entry(3, kVendorSwitch, kProductFailingQueries) + "," + Entry(4, kVendorSwitch, 1) + "]");
  ASSERT_TRUE(Reported(core, StatusTopic("gw1"), Presence(4, true)));
  EXPECT_GE(capture.count(Level::Warn, "sendGetRFStatus recv panic info now unknown failure\n"), 1);
}

// A full send queue admits its waiting producers in the order they came: a
// poll query that waits for room is not overtaken by a frame queued after it.
TEST(Polling, APollQueryWaitingForRoomIsNotOvertaken) {
  iot::device::Timing timing = FastPolling();
  timing.firstPoll = 300ms;
  timing.answerTimeout = 3s;
  CoreHarness core(timing, [](const std::string&, uint16_t, const std::string& frame) -> std::optional<std::string> {
    return frame == "held" ? std::nullopt : std::optional<std::string>("on");
  });
  core.configure("gw1", "[" + Entry(3, 8, 1) + "]");
  auto block = core.block("gw1");
  // The runner waits for the held query's answer while 128 frames fill the queue.
  core.run([](std::shared_ptr<iot::device::dcb> block) -> adapter::runtime::Task<> {
    co_await block->sendQueryMsgToQueue(3, "held", adapter::product::kMsgTypeCtrlQuery, nullptr);
    for (int i = 0; i < 128; ++i) co_await block->sendCmdMsgToQueue(3, "c", adapter::product::kMsgTypeCtrl);
  }(block));
  testing_support::LogCapture capture;
  ASSERT_TRUE(Eventually([&] { return capture.count(Level::Warn, "send dev:gw1 rf:3 query cmd:&{q1 <nil>}") == 1; }));
  auto late = core.start(block->sendCmdMsgToQueue(3, "late", adapter::product::kMsgTypeCtrl));
  EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);

  core.answer("gw1", 3, 1, "on");
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.frame() == "late"; }));
  std::vector<std::string> frames;
  for (const auto& item : core.on(ControlTopic("gw1"))) {
    if (item.frame() != "c") frames.push_back(item.frame());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"held", "q1", "late"}));
}

TEST(Polling, ACycleGoesOnWhileTheSendQueueIsFull) {
  iot::device::Timing timing = FastPolling();
  timing.answerTimeout = 3s;
  auto answering = std::make_shared<std::set<int>>(std::set<int>{4});
  CoreHarness core(timing, Answering(answering));
  core.configure("gw1", "[" + Entry(3, 8, 1) + "," + Entry(4, 8, 1) + "]");
  auto first = core.waitFor([](const device_test::Published& p) { return p.isQuery() && p.subId() == 3; });
  ASSERT_TRUE(first);

  // While sub-device 3's query waits, a producer fills the send queue and waits beyond it.
  auto block = core.block("gw1");
  auto queued = std::make_shared<std::atomic<int>>(0);
  auto producer = core.start([](std::shared_ptr<iot::device::dcb> block,
                                std::shared_ptr<std::atomic<int>> queued) -> adapter::runtime::Task<> {
    for (int i = 0; i < 130; ++i) {
      co_await block->sendCmdMsgToQueue(3, "c", adapter::product::kMsgTypeCtrl);
      ++*queued;
    }
  }(block, queued));
  ASSERT_TRUE(Eventually([&] { return *queued == 128; }));
  core.answer("gw1", 3, first->resIndex(), "on");

  // The next poll query waits for room with the producer instead of blocking
  // the runner on its own queue.
  EXPECT_TRUE(Reported(core, StatusTopic("gw1"), Presence(4, true)));
  EXPECT_EQ(producer.wait_for(3s), std::future_status::ready);
  // Every frame went out: both poll queries and all 130 control frames.
  EXPECT_TRUE(Eventually([&] { return core.on(ControlTopic("gw1")).size() >= 132; }));
  EXPECT_TRUE(core.sub("gw1", 3)->online);
}
