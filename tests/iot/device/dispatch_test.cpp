// Routing of delivered messages by direction and primitive.
#include <gtest/gtest.h>

#include "core_harness.h"
#include "support/log_capture.h"

using namespace device_test;
using adapter::log::Level;

// Each case gets a fresh harness, so a block created by one case cannot satisfy the next. Only
// input IotCtrl, output TTMsg and report IotCfg are routed; every other pair of direction and
// primitive returns -2 and creates no block. A routed message returns 0 even when its handler
// fails.
TEST(Dispatch, RoutesByDirectionAndPrimitiveAndCreatesBlocksOnlyForKnownOnes) {
  struct Case {
    std::string topic, body;
    int result;
    std::string line;  // a warn line the dispatch must log
    bool createsBlock;
  };
  const std::vector<Case> cases = {
      {"/iot/input/gw1", R"({"primative":"IotCtrl","id":3})", 0,
       R"(process cmd:IotCtrl, dev:gw1, data:{"primative":"IotCtrl","id":3} failed, ret:-1)", true},
      {"/iot/output/gw1", R"({"primative":"IotCtrl","id":3})", -2,
       "unknown cmd for device controller, dev:gw1,cmd:IotCtrl", false},
      {"/iot/input/gw1", R"({"primative":"TTMsg","id":3,"resIndex":1,"msg":"on"})", -2,
       "unknown cmd for device controller, dev:gw1,cmd:TTMsg", false},
      {"/orvex/device/control/gw1/IotCfg", R"({"iots":[]})", -2,
       "unknown cmd for device controller, dev:gw1,cmd:IotCfg", false},
      {"/iot/sideways/gw1", R"({"primative":"IotCtrl"})", -2,
       "invalid topic :&{/iot/sideways/gw1 iot sideways gw1 IotCtrl}", false},
      {"/iot/input/gw1", R"({"id":3})", -2, "unknown cmd for device controller, dev:gw1,cmd:", false},
      {"/iot/output/gw1", R"({"primative":"TTMsg","id":3,"resIndex":7,"msg":"on"})", 0,
       "can not find res index:7 of dev:gw1, err:can not find seq msg chan", true},
      {"/iot/output/gw1", R"({"primative":"TTMsg","id":70000})", 0,
       R"(get dev ctrl msg failed from msg:{"primative":"TTMsg","id":70000})", true},
      {"/orvex/device/report/gw1/IotCfg", R"({"iots":[]})", 0,
       R"(process t:&{/orvex/device/report/gw1/IotCfg orvex output gw1 IotCfg} msg:{"iots":[]} sucess)", true},
  };
  for (const auto& c : cases) {
    CoreHarness core;
    testing_support::LogCapture capture;
    EXPECT_EQ(core.deliver(c.topic, c.body), c.result) << c.topic << " " << c.body;
    EXPECT_EQ(capture.count(Level::Warn, c.line), 1) << c.line;
    // Every delivery, routed or not, is first logged at warn with its topic and body separated by
    // two spaces.
    EXPECT_EQ(capture.count(Level::Warn, "recv mqtt msg :" + c.topic + "  " + c.body), 1);
    EXPECT_EQ(core.block("gw1") != nullptr, c.createsBlock) << c.topic << " " << c.body;
  }
}

// An unknown sub id is only logged: the result is still 0 and the success line still follows. The
// primitive came in the topic here, so the body fallback line must be absent.
TEST(Dispatch, AFailedHandlerIsLoggedAndStillEndsWithTheSuccessLine) {
  CoreHarness core;
  testing_support::LogCapture capture;
  EXPECT_EQ(core.command("gw1", R"({"primative":"IotCtrl","id":3})"), 0);
  EXPECT_EQ(capture.count(Level::Warn, "can not find sub id:3 of gateway:gw1"), 1);
  EXPECT_EQ(capture.count(Level::Debug, "dev:gw1, process msg:IotCtrl"), 1);
  EXPECT_EQ(capture.count(Level::Warn, "get primitive is empty, get it:IotCtrl from msg body"), 0);
  EXPECT_EQ(
      capture.count(Level::Warn,
                    R"(process t:&{/iot/input/gw1 iot input gw1 IotCtrl} msg:{"primative":"IotCtrl","id":3} sucess)"),
      1);
}

// mqMessageHandler is called directly with an empty primitive in the topic; the body key
// "Primative" with a capital P still supplies it.
TEST(Dispatch, TakesAMissingPrimitiveFromTheBodyAndRefusesBodiesWithoutEnvelope) {
  CoreHarness core;
  testing_support::LogCapture capture;
  adapter::topic::Value topic{"/iot/input/gw1", "iot", "input", "gw1", ""};
  EXPECT_EQ(core.run(core.service().mqMessageHandler(topic, R"({"Primative":"IotCtrl","id":1})")), 0);
  EXPECT_EQ(capture.count(Level::Warn, "get primitive is empty, get it:IotCtrl from msg body"), 1);

  adapter::topic::Value bare{"/iot/input/gw2", "iot", "input", "gw2", ""};
  // A body that is not JSON fails with -1 before any block exists, so gw2 gets none.
  EXPECT_EQ(core.run(core.service().mqMessageHandler(bare, "not json")), -1);
  EXPECT_EQ(capture.countContaining("get msg head failed, err:"), 1);
  EXPECT_EQ(core.block("gw2"), nullptr);
}
