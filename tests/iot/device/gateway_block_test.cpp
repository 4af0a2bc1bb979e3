// The send queue and runner of a gateway: control frames, queries and their
// answers, request indices, the 4 s answer wait.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <memory>

#include "core_harness.h"
#include "support/log_capture.h"

using namespace device_test;
using adapter::log::Level;

namespace {

constexpr const char* kBreaker = R"([{"id":3,"type":1,"name":"breaker","vID":8,"pID":1,"uri":"modbus://1"}])";

// Returns everything published so far on the gateway's control topic, in publish order. The tests
// index into it, so its size is the number of frames sent.
std::vector<Published> Frames(CoreHarness& core, const std::string& gateway) { return core.on(ControlTopic(gateway)); }

// Queues each frame as a query of `type` for sub-device 1, one after the other,
// as a driver would.
adapter::runtime::Task<> QueueQueries(std::shared_ptr<iot::device::dcb> block, std::vector<std::string> frames,
                                      adapter::product::MsgType type) {
  // Each co_await finishes before the next frame is queued, so the frames enter the send queue in
  // list order.
  for (const std::string& frame : frames) co_await block->sendQueryMsgToQueue(1, frame, type, nullptr);
}

adapter::runtime::Task<> QueueCommands(std::shared_ptr<iot::device::dcb> block, int count,
                                       std::shared_ptr<int> queued) {
  // `queued` is bumped only after the await returns, so it counts commands the queue has taken.
  // With a full queue it stays one short of `count`.
  for (int i = 0; i < count; ++i) {
    co_await block->sendCmdMsgToQueue(1, "c", adapter::product::kMsgTypeCtrl);
    ++*queued;
  }
}

}  // namespace

TEST(GatewayBlock, FramesAreSignedTransferMessagesOnTheControlTopic) {
  CoreHarness core;
  core.configure("gw1", kBreaker);
  core.command("gw1", Switch(3, 1));
  auto frame = core.waitFor([](const Published& p) { return p.frame() == "ctrl1"; }, 0s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->topic, "/orvex/device/control/gw1/TTMsg");
  // Control frames carry index 0. Queries take their indices from 1 on, as the next test shows.
  EXPECT_THAT(
      frame->body,
      ::testing::MatchesRegex(
          R"(\{"primative":"TTMsg","ts":[0-9]+,"ver":3,"token":"[0-9a-f]{32}","id":3,"resIndex":0,"msg":"ctrl1"\})"));
}

TEST(GatewayBlock, AQueryHoldsBackLaterEntriesUntilItsAnswer) {
  CoreHarness core;
  core.configure("gw1", kBreaker);
  testing_support::LogCapture capture;
  core.command("gw1", Switch(3, 1));  // ctrl1, then the status query
  core.command("gw1", Switch(3, 0));  // ctrl0, then another status query
  // 3999 ms stays just under the 4 s answer wait, so the status query is still pending and ctrl0
  // is still held back.
  core.advance(3999ms);
  auto frames = Frames(core, "gw1");
  // Only two frames: ctrl0 and the second query wait behind the unanswered status query.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame(), "ctrl1");
  EXPECT_EQ(frames[0].resIndex(), 0);
  EXPECT_EQ(frames[1].frame(), "status");
  EXPECT_EQ(frames[1].resIndex(), 1);

  // Answering sub-device 3 at index 1 completes the pending query, yields the status report and
  // frees the runner.
  core.answer("gw1", 3, 1, "on");
  auto report =
      core.waitFor([](const Published& p) { return p.body.find("\"online\":true") != std::string::npos; }, 0s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->topic, StatusTopic("gw1"));
  EXPECT_EQ(
      report->body,
      R"({"primative":"IotStatus","online":true,"id":3,"singlePhaseAS":{"switch":1,"local_opt":true,"power":null}})");
  // The next entries go out in the same instant the answer came.
  frames = Frames(core, "gw1");
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].frame(), "ctrl0");
  // The second query gets index 2, not the index 1 that was just released.
  EXPECT_EQ(frames[3].resIndex(), 2);
  EXPECT_EQ(frames[3].at, report->at);
  EXPECT_EQ(capture.count(Level::Debug, "get status changed , msgID:1 of dev:gw1"), 1);
}

TEST(GatewayBlock, AnUnansweredQueryWaitsFourSecondsReleasesItsIndexAndALateAnswerIsDropped) {
  CoreHarness core;
  core.configure("gw1", kBreaker);
  testing_support::LogCapture capture;
  core.command("gw1", Switch(3, 1));
  const auto sent = core.now();
  // The timeout fires at exactly 4 s. Nothing is logged at 3999 ms, and both warnings appear once
  // the last millisecond passes.
  core.advance(3999ms);
  EXPECT_EQ(capture.count(Level::Warn, "get query result timeout :gw1, msgID:1"), 0);
  core.advance(1ms);
  EXPECT_EQ(core.now() - sent, 4s);
  EXPECT_EQ(capture.count(Level::Warn, "get query result timeout :gw1, msgID:1"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "recv nil msg or get status chan is offline"), 1);
  // The answer for index 1 arrives after its timeout, when no query is waiting on that index any
  // more. It is only logged and dropped.
  core.answer("gw1", 3, 1, "on");
  EXPECT_EQ(capture.count(Level::Warn, "can not find res index:1 of dev:gw1, err:can not find seq msg chan"), 1);

  // The released index went to the back: the next query gets 2.
  core.command("gw1", Switch(3, 0));
  // The filter skips the old query with index 1 and finds the new one.
  auto next = core.waitFor([](const Published& p) { return p.isQuery() && p.resIndex() != 1; }, 0s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->resIndex(), 2);
}

TEST(GatewayBlock, WithAllIndicesInUseAQueryGoesOutWithIndexZeroAndEndsAtOnce) {
  // The responder answers every frame except "first", which therefore keeps index 1 and holds the
  // runner until it is answered by hand.
  CoreHarness core([](const std::string&, uint16_t, const std::string& frame) {
    return frame == "first" ? std::nullopt : std::optional<std::string>("x");
  });
  auto block = core.service().getDCB("gw9");
  testing_support::LogCapture capture;
  std::vector<std::string> frames{"first"};
  // 129 queries in all: "first" followed by 128 that fill the queue behind it.
  frames.insert(frames.end(), 127, "q");
  frames.push_back("last");
  core.run(QueueQueries(block, frames, adapter::product::kMsgTypeCtrlQuery));
  // Logged once, for the query that found no free index.
  EXPECT_EQ(capture.count(Level::Warn, "too many requests, request queue len:128 has full"), 1);
  // Answering index 1 releases "first", so the queued queries go out and the responder answers
  // them.
  core.answer("gw9", 1, 1, "x");  // lets the runner go on

  auto last = core.waitFor([](const Published& p) { return p.frame() == "last"; }, 0s);
  ASSERT_TRUE(last);
  // "last" went out with index 0. That index has no answer channel, so its lookup fails and the
  // runner goes on without the 4 s wait.
  EXPECT_EQ(last->resIndex(), 0);
  EXPECT_EQ(capture.count(Level::Warn, "get msg chan of id :0 of dev:gw9 failed, err:can not find seq msg chan"), 1);
  // No query of gw9 timed out, neither "first" nor "last".
  EXPECT_EQ(capture.countContaining("get query result timeout :gw9"), 0);
}

TEST(GatewayBlock, TheProducerBeyondAFullSendQueueWaitsForTheRunner) {
  CoreHarness core;
  auto block = core.service().getDCB("gw1");
  core.run(QueueQueries(block, {"held"}, adapter::product::kMsgTypeCtrlQuery));
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.frame() == "held"; }, 0s));
  auto queued = std::make_shared<int>(0);
  // 129 commands meet a send queue of 128 places while the runner is held by the unanswered "held"
  // query.
  auto producer = core.start(QueueCommands(block, 129, queued));
  // 3 s stays under the 4 s answer wait, so only the answer can free the runner here.
  core.advance(3s);
  EXPECT_FALSE(producer.ready());
  // 128 commands were accepted, and the producer is suspended on the 129th.
  EXPECT_EQ(*queued, 128);
  core.answer("gw1", 1, 1, "x");
  EXPECT_TRUE(producer.ready());
  // The held query plus all 129 commands, each sent once.
  EXPECT_EQ(Frames(core, "gw1").size(), 1u + 129u);
}

TEST(GatewayBlock, GatewaysAreIndependent) {
  CoreHarness core;
  core.configure("gw1", kBreaker);
  core.configure("gw2", kBreaker);
  core.command("gw1", Switch(3, 1));
  // gw1's runner is now blocked on its status query.
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.isQuery(); }, 0s));  // gw1 now waits for its answer
  core.command("gw2", Switch(3, 0));
  // gw2's control frame still goes out at once, because each gateway has its own queue and runner.
  auto frame = core.waitFor([](const Published& p) { return p.topic == ControlTopic("gw2"); }, 0s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame(), "ctrl0");
}

TEST(GatewayBlock, QueryHandlerRefusesTypesOutsideTheQueryRange) {
  CoreHarness core;
  auto block = core.service().getDCB("gw1");
  testing_support::LogCapture capture;
  // A control type and the raw value 5 are each rejected with "invalid msg".
  core.run(QueueQueries(block, {"x"}, adapter::product::kMsgTypeCtrl));
  core.run(QueueQueries(block, {"x"}, 5));
  EXPECT_EQ(capture.count(Level::Warn, "invalid msg"), 2);
  // The unserved type passes the check and is sent, but the runner logs it as unsupported type 4.
  core.run(QueueQueries(block, {"unserved"}, adapter::product::kMsgTypeUnserved));
  ASSERT_TRUE(core.waitFor([](const Published& p) { return p.frame() == "unserved"; }, 0s));
  EXPECT_EQ(capture.count(Level::Warn, "不支持的消息类型:4"), 1);
}
