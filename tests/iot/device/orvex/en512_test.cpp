/*
 * Checks the EN512 environment sensor driver: the one poll query it builds once addressed, the
 * seven readings it decodes from a 19-byte answer, the answers it refuses with their log lines,
 * its address range of 1 to 7, and that commands send nothing. The fixture gives each TEST_F a
 * driver already set to address 1. A LogCapture made inside a test sees only the lines that follow
 * it.
 */
#include "iot/device/orvex/en512.h"

#include <gtest/gtest.h>

#include <chrono>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/orvex/new_product.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::orvex {
namespace {

using namespace std::chrono_literals;
using adapter::log::Level;
using adapter::orvex::Readings;
using testing_support::LogCapture;

// Address 01, function 03 and byte count 0e (14 bytes, seven registers) come first. Then 0190 0014
// 0032 0023 0041 00fa 01c2, which are 400, 20, 50, 35, 65, 250 and 450, and finally the CRC: 19
// bytes in all.
constexpr char kAnswer[] = "01030e0190001400320023004100fa01c2ace9";

std::vector<std::string> texts(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) out.push_back(line.text);
  return out;
}

class EN512Test : public testing::Test {
 protected:
  // The ASSERT in SetUp ends the test if address 1 is refused, so each body can rely on a poll
  // query and an address check for address 1.
  void SetUp() override { ASSERT_FALSE(driver.SetURI("modbus://1")); }
  EN512 driver;
};

TEST_F(EN512Test, PollQuery) {
  LogCapture logs;
  // A second driver is addressed inside the capture because the fixture's driver logged its
  // address before the capture existed.
  EN512 other;
  ASSERT_FALSE(other.SetURI("modbus://1"));
  const auto queries = other.GetQueryCMD(nullptr);
  ASSERT_EQ(queries.size(), 1u);
  // Reads seven registers starting at register 0002, one for each reading decoded below.
  EXPECT_EQ(queries[0].Msg, "010300020007a5c8");
  EXPECT_EQ(queries[0].Extend, nullptr);
  EXPECT_EQ(texts(logs), (std::vector<std::string>{"recv addr :1", "str :010300020007a5c8"}));
}

TEST_F(EN512Test, Readings) {
  struct Case {
    std::string answer;
    Readings readings;
  };
  // The second answer shows each register is read as signed 16 bits: fff6 is 65526 - 65536 = -10.
  // The third is kAnswer in upper case and decodes the same way.
  const Case cases[] = {
      {kAnswer,
       {{"co2", 400},
        {"ch2o", 20},
        {"tvoc", 50},
        {"pm2dot5", 35},
        {"pm10", 65},
        {"temperature", 250},
        {"humidity", 450}}},
      {"01030efff6fff6fff6fff6fff6fff6fff61d95",
       {{"co2", -10},
        {"ch2o", -10},
        {"tvoc", -10},
        {"pm2dot5", -10},
        {"pm10", -10},
        {"temperature", -10},
        {"humidity", -10}}},
      {"01030E0190001400320023004100FA01C2ACE9",
       {{"co2", 400},
        {"ch2o", 20},
        {"tvoc", 50},
        {"pm2dot5", 35},
        {"pm10", 65},
        {"temperature", 250},
        {"humidity", 450}}},
  };
  for (const Case& c : cases) {
    const auto status =
        std::dynamic_pointer_cast<adapter::orvex::DevEnvStatus>(driver.UnPackToOrvex(2, c.answer, nullptr));
    ASSERT_NE(status, nullptr) << c.answer;
    EXPECT_EQ(status->Envs, c.readings) << c.answer;
  }
}

TEST_F(EN512Test, RefusedAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> logs;
  };
  const std::string full = kAnswer;
  // The driver needs all 19 bytes: 15 bytes with a valid CRC are still refused by length, and each
  // refusal ends with "check msg failed". In the last case zz starts at character 20, so 10 bytes
  // are decoded before decoding gives up.
  const Case cases[] = {
      {"11 bytes", full.substr(0, 22), {"recv invalid data, len:11", "check msg failed"}},
      // Address and CRC are right, but the registers are not all there.
      {"15 bytes with a correct CRC",
       "01030a01900014003200230041854a",
       {"recv invalid data, len:15", "check msg failed"}},
      {"other address", "02" + full.substr(2), {"data addr:2 != save addr:1", "check msg failed"}},
      {"CRC altered", full.substr(0, 36) + "ea", {"check msg failed"}},
      {"not hexadecimal",
       full.substr(0, 20) + "zz" + full.substr(22),
       {"decode failed", "recv invalid data, len:10", "check msg failed"}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(driver.UnPackToOrvex(2, c.answer, nullptr), nullptr) << c.name;
    EXPECT_EQ(texts(logs), c.logs) << c.name;
  }
}

TEST_F(EN512Test, StrayDigitAfterACompleteAnswer) {
  LogCapture logs;
  // An odd trailing digit is warned about, but the complete 19-byte frame before it is still
  // decoded.
  EXPECT_NE(driver.UnPackToOrvex(2, std::string(kAnswer) + "0", nullptr), nullptr);
  EXPECT_EQ(logs.count(Level::Warn, "decode failed"), 1);
}

TEST(EN512AddressTest, AddressRange) {
  struct Case {
    std::string addr;
    bool accepted;
    std::string log;
  };
  for (const Case& c : {Case{"0", false, "set addr:0 is invalid, must be in [1-7]"},
                        Case{"8", false, "set addr:8 is invalid, must be in [1-7]"}, Case{"7", true, "recv addr :7"}}) {
    LogCapture logs;
    EN512 driver;
    const adapter::Error error = driver.SetURI("modbus://" + c.addr);
    EXPECT_EQ(static_cast<bool>(error), !c.accepted) << c.addr;
    EXPECT_EQ(logs.count(Level::Warn, c.log), 1) << c.addr;
    // A refused address leaves the poll list empty; the accepted one adds exactly one query.
    EXPECT_EQ(driver.GetQueryCMD(nullptr).size(), c.accepted ? 1u : 0u);
  }
}

// A command to the sensor sends nothing now and starts no follow-up queries.
TEST_F(EN512Test, CommandsSendNothing) {
  adapter::orvex::IOTCtrl command;
  command.SubID.ID = 2;
  int sent = 0;
  testing_support::TestLoop loop;
  // The control send only has to return something other than kRetOK. The callbacks just count, so
  // sent stays 0 only if neither send nor any follow-up emits a frame.
  EXPECT_NE(loop.run(driver.SendCtrlMsg(
                2, adapter::product::kMsgTypeCtrl, &command,
                testing_support::Taking([&](uint16_t, const std::string&, adapter::product::MsgType) { ++sent; }))),
            adapter::kRetOK);
  loop.run(
      driver.SendQueryMsg(2, adapter::product::kMsgTypeCtrlQuery, &command,
                          testing_support::Taking([&](uint16_t, const std::string&, adapter::product::MsgType,
                                                      std::shared_ptr<const adapter::product::QueryMsg>) { ++sent; })));
  loop.advance(1min);  // far beyond a whole follow-up series
  EXPECT_EQ(sent, 0);
  // A control command yields no follow-up query either.
  EXPECT_TRUE(driver.GetQueryCMD(&command).empty());
}

TEST(EN512AddressTest, NewProduct) {
  LogCapture logs;
  // Product id 1 gives an EN512; id 2 gives null and exactly one Error line.
  EXPECT_NE(std::dynamic_pointer_cast<EN512>(NewProduct(1)), nullptr);
  EXPECT_EQ(NewProduct(2), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:2"), 1);
}

}  // namespace
}  // namespace iot::device::orvex
