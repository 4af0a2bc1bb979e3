/*
 * Checks the DTSU6866 meter driver: SetURI takes an address from 1 to 128 and appends a poll query
 * for it. UnPackToOrvex turns a read answer into a smart-meter status only when the answer passes
 * its checks and comes with the energy query tag holding 0. SendCtrlMsg refuses every command. The
 * fixture addresses the driver at 1 and keeps its first poll query, which the decoding tests pass
 * back as the query being answered.
 */
#include "iot/device/qicheng/dtsu6866.h"

#include <gtest/gtest.h>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/status.h"
#include "iot/device/qicheng/new_product.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::qicheng {
namespace {

using adapter::log::Level;
using testing_support::LogCapture;

// Keeps only the text of each captured line, in capture order, so a comparison fails on any extra,
// missing or reordered line.
std::vector<std::string> texts(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) out.push_back(line.text);
  return out;
}

class DTSU6866Test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(driver.SetURI("modbus://1"));
    query = driver.GetQueryCMD(nullptr).at(0);
  }
  DTSU6866 driver;
  product::QueryMsg query;
};

TEST_F(DTSU6866Test, EnergyQuery) {
  ASSERT_EQ(driver.GetQueryCMD(nullptr).size(), 1u);
  EXPECT_EQ(query.Msg, "010300000002c40b");
  ASSERT_NE(product::ExtendAs<energyQuery>(&query), nullptr);
  EXPECT_EQ(product::ExtendAs<energyQuery>(&query)->value, 0);
}

// A refused address (0) adds nothing, while each accepted one appends its own query after those
// already there, so address 2's frame comes second.
TEST_F(DTSU6866Test, EverySuccessfulSetUriAppendsThePollQueryAgain) {
  EXPECT_TRUE(driver.SetURI("modbus://0"));
  EXPECT_FALSE(driver.SetURI("modbus://2"));
  const auto queries = driver.GetQueryCMD(nullptr);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].Msg, "010300000002c40b");
  EXPECT_EQ(queries[1].Msg.substr(0, 12), "020300000002");
}

TEST_F(DTSU6866Test, EnergyReadings) {
  struct Case {
    std::string answer;
    double reading;
  };
  // Each answer is address 01, function 03, byte count 04, four data bytes and a CRC. The data
  // reads as hundredths of an unsigned 32-bit count: 0x0001E240 is 123456, giving 1234.56, and
  // all-ones gives 42949672.95. Upper-case digits decode the same.
  for (const Case& c : {Case{"0103040001e240e2a3", 1234.56}, Case{"0103040001E240E2A3", 1234.56},
                        Case{"010304fffffffffba7", 42949672.95}}) {
    const std::string& answer = c.answer;
    const auto status = std::dynamic_pointer_cast<orvex::IOTStatus>(driver.UnPackToOrvex(6, answer, &query));
    ASSERT_NE(status, nullptr) << answer;
    orvex::IOTStatus expected;
    expected.SubID.ID = 6;
    expected.SMeterStatus = orvex::SmartMeterStatus{c.reading};
    // The whole status is compared, so SubID must carry the sub-id passed in and every other field
    // must keep its default.
    EXPECT_EQ(*status, expected) << answer;
  }
}

TEST_F(DTSU6866Test, RefusedAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> logs;
  };
  // A length or address fault logs its own line and is still followed by the crc line, so those
  // checks do not stop the CRC check. The first frame has an odd count of 17 digits. Byte count 02
  // and function 04 are refused with no log line at all.
  const Case cases[] = {
      {"not hexadecimal", "0103040001e240e2a", {"decode failed"}},
      {"8 bytes", "0103040001e240e2", {"recv invalid data, len:8", "crc check failed,msg:0103040001e240e2"}},
      {"exception answer", "018302c0f1", {"recv invalid data, len:5", "crc check failed,msg:018302c0f1"}},
      {"another address",
       "0203040001e240e2a3",
       {"dev addr of data:2 != dev addr of cur:1", "crc check failed,msg:0203040001e240e2a3"}},
      {"wrong CRC", "0103040001e240e2a4", {"crc check failed,msg:0103040001e240e2a4"}},
      {"swapped CRC", "0103040001e240a3e2", {"crc check failed,msg:0103040001e240a3e2"}},
      {"byte count 02", "010302e240123448e8", {}},
      {"function 04", "0104040001e240e314", {}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(driver.UnPackToOrvex(6, c.answer, &query), nullptr) << c.name;
    EXPECT_EQ(texts(logs), c.logs) << c.name;
  }
}

TEST_F(DTSU6866Test, AnswerNeedsTheEnergyQueryTag) {
  struct OtherKind;
  const product::QueryMsg otherTag{"", std::make_shared<const product::Tag<int, OtherKind>>(0)};
  const product::QueryMsg wrongValue{"", std::make_shared<const energyQuery>(1)};
  // Another tag type, an energyQuery holding 1, or no query at all each give nullptr, even for the
  // answer that decodes in EnergyReadings.
  for (const product::QueryMsg* q : {&otherTag, &wrongValue, static_cast<const product::QueryMsg*>(nullptr)}) {
    EXPECT_EQ(driver.UnPackToOrvex(6, "0103040001e240e2a3", q), nullptr);
  }
}

TEST_F(DTSU6866Test, CommandsAreRefused) {
  orvex::IOTCtrl command;
  command.SubID.ID = 6;
  LogCapture logs;
  int sent = 0;
  const product::SendCmdMsgToThirdIotHandler count =
      testing_support::Taking([&](uint16_t, const std::string&, product::MsgType) { ++sent; });
  // Neither a command nor a null message reaches the handler. The null one logs its own line
  // before the shared failure line, which prints the message as &{id:6} or <nil>.
  EXPECT_EQ(testing_support::RunToCompletion(driver.SendCtrlMsg(6, product::kMsgTypeCtrl, &command, count)),
            adapter::kRetFailed);
  EXPECT_EQ(testing_support::RunToCompletion(driver.SendCtrlMsg(6, product::kMsgTypeCtrl, nullptr, count)),
            adapter::kRetFailed);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(texts(logs),
            (std::vector<std::string>{"transfer dev ctrl msg failed。data:&{id:6}", "invalid params, data is nil",
                                      "transfer dev ctrl msg failed。data:<nil>"}));
  // A refused command brings no status query after it.
  EXPECT_TRUE(driver.GetQueryCMD(&command).empty());
}

TEST(DTSU6866AddressTest, AddressRange) {
  struct Case {
    std::string addr;
    bool accepted;
  };
  for (const Case& c : {Case{"0", false}, Case{"129", false}, Case{"128", true}, Case{"1", true}}) {
    LogCapture logs;
    DTSU6866 driver;
    EXPECT_EQ(static_cast<bool>(driver.SetURI("modbus://" + c.addr)), !c.accepted) << c.addr;
    EXPECT_EQ(logs.count(Level::Warn, "set addr:" + c.addr + " is invalid, must be in [1-128]"), c.accepted ? 0 : 1);
    EXPECT_EQ(logs.countContaining("recv addr"), 0);
    EXPECT_EQ(driver.GetQueryCMD(nullptr).size(), c.accepted ? 1u : 0u);
  }
}

TEST(DTSU6866AddressTest, NewProduct) {
  LogCapture logs;
  EXPECT_NE(std::dynamic_pointer_cast<DTSU6866>(NewProduct(1)), nullptr);
  EXPECT_EQ(NewProduct(3), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:3"), 1);
}

}  // namespace
}  // namespace iot::device::qicheng
