/*
 * Checks the STB1L125 breaker driver at address 1. Its poll list holds a coil read and a power
 * read. Function 01 answers become a switch state only when the query's readCoilAddr tag is 1,
 * function 04 answers become a power reading whatever the query, and other answers or failed
 * checks give nothing. Any answer that reaches the decoders still yields an IOTStatus for the
 * sub-id, with an empty switch sub-record when no switch is read.
 */
#include "iot/device/sutong/stb1l125.h"

#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "iot/device/sutong/new_product.h"
#include "iot/device/sutong/read_coil_addr.h"

namespace iot::device::sutong {
namespace {

using namespace breaker_testing;
using adapter::log::Level;
using adapter::orvex::IOTStatus;
using adapter::orvex::SinglePhaseAirSwitchStatus;
using adapter::product::IProductPtr;
using adapter::product::kMsgTypeCtrl;
using adapter::product::QueryMsg;
using testing_support::LogCapture;

IProductPtr driver() { return addressed(NewProduct(1), "modbus://1"); }

std::vector<std::string> logTexts(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) out.push_back(line.text);
  return out;
}

TEST(STB1L125Test, NewProductByProductId) {
  EXPECT_NE(dynamic_cast<STB1L125*>(NewProduct(1).get()), nullptr);
  LogCapture logs;
  EXPECT_EQ(NewProduct(2), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:2"), 1);
}

TEST(STB1L125Test, AddressRange) { expectAddressRange<STB1L125>(1, 128, "set addr:%s is invalid, must be in [1-128]"); }

TEST(STB1L125Test, PollListAndSwitchFrames) {
  LogCapture logs;
  const IProductPtr breaker = driver();
  // Each poll frame is also logged once at Warn.
  EXPECT_EQ(texts(breaker->GetQueryCMD(nullptr)), (std::vector<std::string>{"010100010001ac0a", "0104000e00021008"}));
  EXPECT_EQ(logs.count(Level::Warn, "str :010100010001ac0a"), 1);
  EXPECT_EQ(logs.count(Level::Warn, "power str:0104000e00021008"), 1);
  expectSwitchFrames(breaker, {"01050001ff00ddfa"}, {"0105000100009c0a"});
}

// The answer, the query it replies to, the switch sub-record the status must carry (nullopt for
// none), and the full list of log lines expected.
struct DecodeCase {
  std::string answer;
  const QueryMsg* query;
  std::optional<SinglePhaseAirSwitchStatus> status;  // sub-record of the decoded status
  std::vector<std::string> logs;
};

TEST(STB1L125Test, AnswersAreDecodedByTheirFunctionCode) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  const QueryMsg* coil = &polls[0];
  const QueryMsg* powerQuery = &polls[1];
  struct OtherKind;
  const QueryMsg foreign{"", std::make_shared<adapter::product::Tag<uint16_t, OtherKind>>(1)};
  const QueryMsg coil2{"", std::make_shared<readCoilAddr>(2)};
  const QueryMsg coil4{"", std::make_shared<readCoilAddr>(4)};
  // Coil answers depend on the tag: 1 reads the last data byte as the switch, 2 gives no switch
  // and no further line, and 4 logs an invalid address. A missing or foreign tag logs and reads
  // nothing, and byte counts other than 1 are logged as invalid.
  const DecodeCase cases[] = {
      {withCrc("01010101"), coil, switchState(1, true), {"data 1 :1, len:6", "get extend msg:1"}},
      {withCrc("01010100"), coil, switchState(0, true), {"data 1 :1, len:6", "get extend msg:1"}},
      {withCrc("0101020100"),
       coil,
       std::nullopt,
       {"data 1 :1, len:7", "get extend msg:1", "invalid coil status, len:7"}},
      {withCrc("01010301"), coil, std::nullopt, {"data 1 :1, len:6", "get extend msg:1", "invalid coil byte count:3"}},
      {withCrc("01010101"), nullptr, std::nullopt, {"data 1 :1, len:6", "can not find query msg data"}},
      {withCrc("01010101"), &foreign, std::nullopt, {"data 1 :1, len:6", "invalid extend data of msg"}},
      {withCrc("01010101"), &coil2, std::nullopt, {"data 1 :1, len:6", "get extend msg:2"}},
      {withCrc("01010101"), &coil4, std::nullopt, {"data 1 :1, len:6", "get extend msg:4", "invalid coil addr:4"}},
      {withCrc("010404"
               "000004d2"),
       powerQuery,
       power(12340),
       {"data 1 :4, len:9"}},
      {withCrc("010404"
               "000004d2"),
       coil,
       power(12340),
       {"data 1 :4, len:9"}},
      {withCrc("010404"
               "000004d2"),
       nullptr,
       power(12340),
       {"data 1 :4, len:9"}},
      {withCrc("010404"
               "ffffffff"),
       powerQuery,
       power(42949672950ull),
       {"data 1 :4, len:9"}},
  };
  // Power expectations are ten times the 32-bit data: 0x000004D2 is 1234 and expects power(12340),
  // and all-ones expects 42949672950, beyond 32 bits.
  for (const DecodeCase& c : cases) {
    LogCapture logs;
    const auto decoded = breaker->UnPackToOrvex(9, c.answer, c.query);
    const auto* status = dynamic_cast<const IOTStatus*>(decoded.get());
    ASSERT_NE(status, nullptr) << c.answer;
    EXPECT_EQ(status->SubID.ID, 9);
    EXPECT_EQ(status->SPAirSwitchStatus, c.status) << c.answer;
    EXPECT_EQ(logTexts(logs), c.logs) << c.answer;
  }
}

TEST(STB1L125Test, AnswersWithoutAResult) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  // Each of these gives nullptr. A function 03 answer, a function 04 answer with byte count 2, and
  // a CRC with swapped bytes all fail. Another address logs the mismatch and then the crc line.
  // The 5- and 2-byte answers fail the length check with no crc line.
  const DecodeCase cases[] = {
      {withCrc("0103020001"), &polls[0], std::nullopt, {"data 1 :3, len:7"}},
      {withCrc("01040200"), &polls[1], std::nullopt, {"data 1 :4, len:6"}},
      {withSwappedCrc("01010101"), &polls[0], std::nullopt, {"crc check failed"}},
      {withCrc("02010101"), &polls[0], std::nullopt, {"data addr:2 != save addr:1", "crc check failed"}},
      {withCrc("018102"), &polls[0], std::nullopt, {"recv invalid data, len:5"}},
      {"0101", &polls[0], std::nullopt, {"recv invalid data, len:2"}},
  };
  for (const DecodeCase& c : cases) {
    LogCapture logs;
    EXPECT_EQ(breaker->UnPackToOrvex(9, c.answer, c.query), nullptr) << c.answer;
    EXPECT_EQ(logTexts(logs), c.logs) << c.answer;
  }
}

TEST(STB1L125Test, UpperCaseAndAnExtraDigitAreStillRead) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  for (const std::string& answer : {upper(withCrc("01010101")), withCrc("01010101") + "7"}) {
    LogCapture logs;
    EXPECT_EQ(switchStatusOf(breaker->UnPackToOrvex(9, answer, &polls[0]), 9), switchState(1, true)) << answer;
    // An odd trailing digit logs decode failed once yet the frame is still read; upper-case digits
    // log nothing.
    EXPECT_EQ(logs.count("decode failed"), answer.size() % 2) << answer;
  }
}

TEST(STB1L125Test, CommandsWithoutSwitchValueAreRefused) {
  LogCapture logs;
  FrameRecorder sent;
  const adapter::orvex::IOTCtrl command = switchCommand(std::nullopt);
  // A command without a switch value fails before any frame is sent, with one warning.
  EXPECT_EQ(testing_support::RunToCompletion(driver()->SendCtrlMsg(9, kMsgTypeCtrl, &command, sent.cmdHandler())),
            adapter::kRetFailed);
  EXPECT_TRUE(sent.frames().empty());
  EXPECT_EQ(logs.count(Level::Warn, "ctrl cmd is invalid"), 1);
}

}  // namespace
}  // namespace iot::device::sutong
