/*
 * Tests the JLIB563 breaker driver, which NewProduct builds for product ids 1 and 2. An addressed
 * driver polls a status register and a power register. A switch command is written as two frames
 * half a second apart. UnPackToOrvex decodes answers by the tag of the query they answer, and
 * turns exception answers into a warning carrying the text from errCodeText. The fixture builds a
 * fresh driver addressed at 1 for each use, so no test shares driver state.
 */
#include "iot/device/jala/jlib563.h"

#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/jala/err_code.h"
#include "iot/device/jala/new_product.h"
#include "iot/device/jala/variable_addr.h"

namespace iot::device::jala {
namespace {

using namespace breaker_testing;
using namespace std::chrono_literals;
using adapter::log::Level;
using adapter::orvex::SinglePhaseAirSwitchStatus;
using adapter::product::IProductPtr;
using adapter::product::kMsgTypeCtrl;
using testing_support::LogCapture;

class JLIB563Test : public ::testing::Test {
 protected:
  static IProductPtr driver() { return addressed(NewProduct(1), "modbus://1"); }
  // The driver is built anew on each call, and the answer is decoded against its own poll query at
  // `index`.
  static adapter::orvex::IMessagePtr unpack(std::size_t index, const std::string& answer) {
    const IProductPtr breaker = driver();
    const auto queries = breaker->GetQueryCMD(nullptr);
    return breaker->UnPackToOrvex(9, answer, &queries.at(index));
  }
};

TEST_F(JLIB563Test, NewProductByProductId) {
  EXPECT_NE(dynamic_cast<JLIB563*>(NewProduct(1).get()), nullptr);
  EXPECT_NE(dynamic_cast<JLIB563*>(NewProduct(2).get()), nullptr);
  LogCapture logs;
  // Product id 3 gives no driver and logs one error.
  EXPECT_EQ(NewProduct(3), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:3"), 1);
}

TEST_F(JLIB563Test, AddressRange) { expectAddressRange<JLIB563>(1, 255, "set addr:%s is invalid, must be in [1-255]"); }

TEST_F(JLIB563Test, PollList) {
  LogCapture logs;
  for (uint16_t productId : {1, 2}) {
    EXPECT_EQ(texts(addressed(NewProduct(productId), "modbus://1")->GetQueryCMD(nullptr)),
              (std::vector<std::string>{"01030010000185cf", "0103002f0002f5c2"}));
  }
  // Two counts, one per driver built in the loop: the lines are logged when the address is set.
  EXPECT_EQ(logs.count(Level::Warn, "status str:01030010000185cf"), 2);
  EXPECT_EQ(logs.count(Level::Warn, "power str:0103002f0002f5c2"), 2);
}

TEST_F(JLIB563Test, SwitchCommandIsAPreparingWriteThenTheSwitchingWrite) {
  // Each switch value yields a preparing write followed by the switching write.
  expectSwitchFrames(driver(), {"010600800155498d", "0106008101aa580d"}, {"010600800255497d", "0106008102aa58fd"});
}

TEST_F(JLIB563Test, TheTwoWritesAreHalfASecondApart) {
  const adapter::orvex::IOTCtrl command = switchCommand(1);
  FrameRecorder sent;
  testing_support::TestLoop loop;
  // The driver and the handler outlive the pause, as the core's do.
  const IProductPtr breaker = driver();
  const auto handler = sent.cmdHandler();
  // start, not run: the first write goes out at once, and the coroutine then waits out the pause.
  auto done = loop.start(breaker->SendCtrlMsg(9, kMsgTypeCtrl, &command, handler));
  ASSERT_EQ(sent.frames().size(), 1u);
  // At 499 ms the second write is still pending, and it goes out exactly at 500 ms.
  loop.advance(499ms);
  EXPECT_EQ(sent.frames().size(), 1u);
  loop.advance(1ms);
  ASSERT_TRUE(done.ready());
  EXPECT_EQ(done.get(), adapter::kRetOK);
  const auto& frames = sent.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].at - frames[0].at, 500ms);
}

TEST_F(JLIB563Test, CommandsWithoutSwitchValueAreRefused) {
  const adapter::orvex::IOTCtrl noRecord{};
  const adapter::orvex::IOTCtrl noSwitch = switchCommand(std::nullopt);
  // Both a command with no record and one with no switch value fail with the same warning and send
  // nothing.
  for (const adapter::orvex::IOTCtrl* command : {&noRecord, &noSwitch}) {
    LogCapture logs;
    FrameRecorder sent;
    EXPECT_EQ(testing_support::RunToCompletion(driver()->SendCtrlMsg(9, kMsgTypeCtrl, command, sent.cmdHandler())),
              adapter::kRetFailed);
    EXPECT_TRUE(sent.frames().empty());
    EXPECT_EQ(logs.count(Level::Warn, "ctrl cmd is invalid"), 1);
  }
}

TEST_F(JLIB563Test, Decoding) {
  struct Case {
    std::size_t query;
    std::string answer;
    SinglePhaseAirSwitchStatus status;
  };
  // In the status cases only the low byte matters: 0000 and 0100 give the same state. Power is the
  // four data bytes as an unsigned count divided by 10 with halves rounded up: 0x7d (125) gives
  // 13, 0x7c (124) gives 12, 5 gives 1, 4 gives 0, and 0xffffffff gives 429496730.
  const Case cases[] = {
      {0, withCrc("0103020000"), switchState(1, true)},
      {0, withCrc("0103020001"), switchState(0, true)},
      {0, withCrc("0103020100"), switchState(1, true)},
      {0, withCrc("01030200ff"), switchState(0, true)},
      {1,
       withCrc("010304"
               "0000007d"),
       power(13)},
      {1,
       withCrc("010304"
               "0000007c"),
       power(12)},
      {1,
       withCrc("010304"
               "00000005"),
       power(1)},
      {1,
       withCrc("010304"
               "00000004"),
       power(0)},
      {1,
       withCrc("010304"
               "ffffffff"),
       power(429496730)},
  };
  for (const Case& c : cases) {
    const auto decoded = unpack(c.query, c.answer);
    ASSERT_NE(decoded, nullptr) << c.answer;
    EXPECT_EQ(switchStatusOf(decoded, 9), c.status) << c.answer;
  }
  const adapter::product::QueryMsg otherRegister{"", std::make_shared<variableAddr>(0x80)};
  // Tag 0x80 is not a polled register, so the answer is not decoded.
  EXPECT_EQ(driver()->UnPackToOrvex(9, withCrc("0103020000"), &otherRegister), nullptr);
  // Without a query there is nothing to pick a decoding from.
  EXPECT_EQ(driver()->UnPackToOrvex(9, withCrc("0103020000"), nullptr), nullptr);
  // An answer too short for a power reading gives nothing.
  EXPECT_EQ(unpack(1, withCrc("010302")), nullptr);
}

TEST_F(JLIB563Test, ExceptionAnswersAreReportedWithTheirText) {
  struct Case {
    std::string answer;
    std::string text;
  };
  // The second nibble of the third byte is the error code looked up in errCodeText. Codes 11 and 0
  // give empty text. The swapped CRC and the answer from address 2 are still reported by their
  // code.
  const Case cases[] = {
      {withCrc("018301"), "invalid code.code is not 0x03 and 0x06"},
      {withCrc("018304"), "write to a read only variable"},
      {withSwappedCrc("01830a"), "unknown err"},
      {withCrc("028305"), "crc check failed"},
      {withCrc("01830b"), ""},
      {withCrc("018300"), ""},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(unpack(0, c.answer), nullptr);
    EXPECT_EQ(logs.count(Level::Warn, "read register failed. errCode:" + c.text), 1) << c.answer;
    // No separate line reading exactly "crc check failed" is logged, even when the error text
    // itself is that phrase.
    EXPECT_EQ(logs.count("crc check failed"), 0) << c.answer;
  }
}

TEST_F(JLIB563Test, ErrorTable) {
  const std::vector<std::string_view> expected{"",
                                               "invalid code.code is not 0x03 and 0x06",
                                               "invalid variable addr",
                                               "invalid variable value",
                                               "write to a read only variable",
                                               "crc check failed",
                                               "num of variable err",
                                               "remote ctrl failed",
                                               "receive sequence err",
                                               "receive data err",
                                               "unknown err",
                                               "",
                                               ""};
  // Index 0 and indices 11 and 12 hold empty text, as does any code past the table, such as 255.
  for (std::size_t code = 0; code < expected.size(); ++code) EXPECT_EQ(errCodeText(code), expected[code]) << code;
  EXPECT_EQ(errCodeText(255), "");
}

TEST_F(JLIB563Test, AnswerChecks) {
  struct Case {
    std::string answer;
    bool decoded;
    std::vector<std::string> logs;
  };
  // Upper-case hex decodes, and a trailing stray digit still decodes but logs "decode failed".
  // Swapped CRC bytes are refused. Address 3 logs the mismatch and then fails the CRC check. A
  // four-byte answer is refused by length.
  const Case cases[] = {
      {upper(withCrc("01030200ff")), true, {}},
      {withCrc("01030200ff") + "F", true, {"decode failed"}},
      {withSwappedCrc("01030200ff"), false, {"crc check failed"}},
      {withCrc("03030200ff"), false, {"dev addr of data:3 != dev addr of cur:1", "crc check failed"}},
      {withCrc("0184"), false, {"recv invalid data, len:4"}},
  };
  // One driver and its poll list are reused for every case, and each case is checked against the
  // status query.
  const IProductPtr breaker = driver();
  const auto queries = breaker->GetQueryCMD(nullptr);
  for (const Case& c : cases) {
    LogCapture logs;
    const auto decoded = breaker->UnPackToOrvex(9, c.answer, &queries[0]);
    EXPECT_EQ(decoded != nullptr, c.decoded) << c.answer;
    std::vector<std::string> logged;
    for (const auto& line : logs.lines()) logged.push_back(line.text);
    EXPECT_EQ(logged, c.logs) << c.answer;
  }
}

}  // namespace
}  // namespace iot::device::jala
