/*
 * Checks the MqiThreePhase breaker driver through the shared breaker_testing helpers: creation by
 * product id, the accepted address range, the poll and switch frames, and decoding of poll
 * answers. An answer decodes only when it is paired with the poll query taken from GetQueryCMD.
 * Any other pairing, a malformed frame or a CRC mismatch returns null with the log lines each case
 * lists.
 */
#include "iot/device/maiduoqi/mqi_three_phase.h"

#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "iot/device/maiduoqi/new_product.h"
#include "iot/device/maiduoqi/variable_addr.h"

namespace iot::device::maiduoqi {
namespace {

using namespace breaker_testing;
using adapter::log::Level;
using adapter::orvex::SinglePhaseAirSwitchStatus;
using adapter::product::IProductPtr;
using adapter::product::kMsgTypeCtrl;
using adapter::product::QueryMsg;
using testing_support::LogCapture;

// Product 1 at address 1. Each test builds a fresh driver, so queries and logs do not carry over
// between tests.
IProductPtr driver() { return addressed(NewProduct(1), "modbus://1"); }

TEST(MqiThreePhaseTest, NewProductByProductId) {
  EXPECT_NE(dynamic_cast<MqiThreePhase*>(NewProduct(1).get()), nullptr);
  LogCapture logs;
  EXPECT_EQ(NewProduct(2), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:2"), 1);
}

TEST(MqiThreePhaseTest, AddressRange) {
  expectAddressRange<MqiThreePhase>(1, 255, "set addr:%s is invalid, must be in [1-255]");
}

TEST(MqiThreePhaseTest, PollListAndSwitchFrames) {
  // The capture starts before the driver is addressed, so the Warn line naming the poll frame is
  // recorded.
  LogCapture logs;
  const IProductPtr breaker = driver();
  EXPECT_EQ(texts(breaker->GetQueryCMD(nullptr)), (std::vector<std::string>{"01030008000105c8"}));
  EXPECT_EQ(logs.count(Level::Warn, "status str:01030008000105c8"), 1);
  expectSwitchFrames(breaker, {"010500abff00fdda"}, {"010500aaff00ac1a"});
}

TEST(MqiThreePhaseTest, PowerCleanIsAcceptedAndIgnored) {
  const IProductPtr breaker = driver();
  LogCapture logs;
  FrameRecorder sent;
  adapter::orvex::IOTPowerClean clean;
  // A power-clean record gets kRetOK, yet produces no frame and no log line.
  EXPECT_EQ(testing_support::RunToCompletion(breaker->SendCtrlMsg(9, kMsgTypeCtrl, &clean, sent.cmdHandler())),
            adapter::kRetOK);
  EXPECT_TRUE(sent.frames().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(MqiThreePhaseTest, Decoding) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  struct Case {
    std::string answer;
    SinglePhaseAirSwitchStatus status;
  };
  // The decoded switch follows the lowest bit of the data word: 0001 and 0003 give 1, while 0100
  // and fffe give 0. The function code byte is not checked, and upper-case hex is accepted.
  const Case cases[] = {
      {withCrc("0103020001"), switchState(1, true)},
      {withCrc("0103020100"), switchState(0, true)},
      {withCrc("010302fffe"), switchState(0, true)},
      {withCrc("0103020003"), switchState(1, true)},
      // The function code is not examined.
      {withCrc("0104020001"), switchState(1, true)},
      {upper(withCrc("0103020001")), switchState(1, true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(switchStatusOf(breaker->UnPackToOrvex(9, c.answer, &polls[0]), 9), c.status) << c.answer;
  }
}

TEST(MqiThreePhaseTest, AnswersWithoutAResult) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  const QueryMsg otherRegister{"", std::make_shared<variableAddr>(9)};
  struct Case {
    std::string answer;
    const QueryMsg* query;
    std::vector<std::string> logs;
  };
  // With the right pairing, a short frame or a foreign address logs its own line and is then
  // followed by "crc check failed". An odd trailing digit stops at "decode failed" with no CRC
  // line. A wrong query or a null one returns null without any log.
  const Case cases[] = {
      {withCrc("0103020001"), &otherRegister, {}},
      {withCrc("0103020001"), nullptr, {}},
      {withCrc("010302"), &polls[0], {"recv invalid data, len:5", "crc check failed"}},
      {withCrc("01030200"), &polls[0], {"recv invalid data, len:6", "crc check failed"}},
      {withCrc("0103020001") + "0", &polls[0], {"decode failed"}},
      {withSwappedCrc("0103020001"), &polls[0], {"crc check failed"}},
      {withCrc("0203020001"), &polls[0], {"dev addr of data:2 != dev addr of cur:1", "crc check failed"}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(breaker->UnPackToOrvex(9, c.answer, c.query), nullptr) << c.answer;
    std::vector<std::string> logged;
    for (const auto& line : logs.lines()) logged.push_back(line.text);
    EXPECT_EQ(logged, c.logs) << c.answer;
  }
}

}  // namespace
}  // namespace iot::device::maiduoqi
