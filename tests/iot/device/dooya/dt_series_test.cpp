/*
 * Tests the Dooya DT series curtain driver. SetURI takes an address in 1 to 65535, and the poll
 * list is a run state query followed by a position query, each tagged in Extend with its data
 * address. UnPackToOrvex decodes an answer only through the tag of the query it answers. Each
 * curtain command becomes one frame, and SendQueryMsg follows a command with timed passes over
 * both queries on a TestLoop's virtual time.
 */
#include "iot/device/dooya/dt_series.h"

#include <gtest/gtest.h>

#include <chrono>

#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/crc.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/dooya/new_product.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::dooya {
namespace {

using namespace std::chrono_literals;
using adapter::log::Level;
using testing_support::LogCapture;

// The EXPECT here marks the calling test failed if the URI is refused; returning by value gives
// each test its own driver.
DtSeries addressed(const std::string& uri) {
  DtSeries driver;
  EXPECT_FALSE(driver.SetURI(uri));
  return driver;
}

orvex::IOTCtrl curtainCommand(std::optional<uint8_t> switchCode, std::optional<uint8_t> percent) {
  orvex::IOTCtrl command;
  command.SubID.ID = 3;
  command.Curtain = orvex::CurtainSwitchCtrl{switchCode, percent, std::nullopt};
  return command;
}

// The frame text is left empty because UnPackToOrvex uses only the Extend tag, the data address,
// to pick the decoding.
product::QueryMsg queryFor(uint8_t dataAddr) { return {"", std::make_shared<const variableAddr>(dataAddr)}; }

TEST(DtSeriesTest, PollListHoldsRunStateThenPositionQuery) {
  struct Case {
    std::string uri;
    std::string runState;
    std::string position;
  };
  // 258 does not fit in one byte, so the second case checks an address of two bytes in the run
  // state frame; for that case only the tag of the position query is compared.
  for (const Case& c :
       {Case{"modbus://1", "5500010105019eb2", "5500010102019c82"}, Case{"modbus://258", "550102010501a336", ""}}) {
    DtSeries driver = addressed(c.uri);
    const auto queries = driver.GetQueryCMD(nullptr);
    ASSERT_EQ(queries.size(), 2u) << c.uri;
    EXPECT_EQ(queries[0].Msg, c.runState);
    EXPECT_EQ(product::ExtendAs<variableAddr>(&queries[0])->value, kRunStateAddr);
    if (!c.position.empty()) {
      EXPECT_EQ(queries[1].Msg, c.position);
    }
    EXPECT_EQ(product::ExtendAs<variableAddr>(&queries[1])->value, kPositionAddr);
  }
}

TEST(DtSeriesTest, QueriesAreLoggedAtDebugAndAddressAtWarn) {
  LogCapture logs;
  addressed("modbus://1");
  EXPECT_EQ(logs.count(Level::Warn, "recv addr :1"), 1);
  // SetURI alone logs both poll frames, before any GetQueryCMD call.
  EXPECT_EQ(logs.count(Level::Debug, "status str:5500010105019eb2"), 1);
  EXPECT_EQ(logs.count(Level::Debug, "status str:5500010102019c82"), 1);
}

TEST(DtSeriesTest, AddressRange) {
  struct Case {
    std::string uri;
    bool accepted;
    std::string warning;
  };
  // Zero, 65536 and a non-number share one error text but log different warnings; the upper limit
  // 65535 logs the address instead.
  for (const Case& c : {Case{"modbus://0", false, "set addr:0 is invalid, must be in [1-65535]"},
                        Case{"modbus://65536", false, "set addr:65536 is invalid, must be in [1-65535]"},
                        Case{"modbus://65535", true, "recv addr :65535"},
                        Case{"modbus://x", false, "set addr:x is invalid, must be number"}}) {
    LogCapture logs;
    DtSeries driver;
    const adapter::Error error = driver.SetURI(c.uri);
    EXPECT_EQ(static_cast<bool>(error), !c.accepted) << c.uri;
    if (error) {
      EXPECT_EQ(error.text(), "addr is error");
    }
    EXPECT_EQ(logs.count(Level::Warn, c.warning), 1) << c.uri;
    EXPECT_EQ(driver.GetQueryCMD(nullptr).size(), c.accepted ? 2u : 0u);
  }
}

TEST(DtSeriesTest, CommandFrames) {
  struct Case {
    std::optional<uint8_t> switchCode;
    std::optional<uint8_t> percent;
    std::string frame;
  };
  // Switch codes 0, 1 and 2 and a percent each get their own frame. The last case shows that when
  // both are set, the switch frame is sent and the percent is dropped.
  for (const Case& c : {Case{1, std::nullopt, "5500010301b8fc"}, Case{0, std::nullopt, "5500010302f8fd"},
                        Case{2, std::nullopt, "5500010303393d"}, Case{std::nullopt, 50, "5500010304327ef7"},
                        Case{1, 50, "5500010301b8fc"}}) {
    DtSeries driver = addressed("modbus://1");
    std::vector<std::tuple<uint16_t, std::string, product::MsgType>> sent;
    const orvex::IOTCtrl command = curtainCommand(c.switchCode, c.percent);
    const auto ret = testing_support::RunToCompletion(
        driver.SendCtrlMsg(3, product::kMsgTypeCtrl, &command,
                           testing_support::Taking([&](uint16_t id, const std::string& frame, product::MsgType type) {
                             sent.emplace_back(id, frame, type);
                           })));
    EXPECT_EQ(ret, adapter::kRetOK);
    ASSERT_EQ(sent.size(), 1u);
    // Exactly one frame is sent, with the sub id and kMsgTypeCtrl passed through unchanged.
    EXPECT_EQ(sent[0], std::make_tuple(uint16_t{3}, c.frame, product::kMsgTypeCtrl));
  }
}

TEST(DtSeriesTest, RefusedCommandsSendNothing) {
  struct Case {
    const char* name;
    orvex::IOTCtrl command;
    std::string firstWarning;
  };
  orvex::IOTCtrl noCurtain;
  noCurtain.SubID.ID = 3;
  // Switch code 3 is refused. A curtain with no field set and a command with no curtain log the
  // same warning.
  const Case cases[] = {
      {"switch 3", curtainCommand(3, std::nullopt), "curtain ctrl cmd is invalid。cmd：3"},
      {"empty curtain", curtainCommand(std::nullopt, std::nullopt), "ctrl cmd is invalid"},
      {"no curtain", noCurtain, "ctrl cmd is invalid"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    DtSeries driver = addressed("modbus://1");
    int sent = 0;
    const auto ret = testing_support::RunToCompletion(
        driver.SendCtrlMsg(3, product::kMsgTypeCtrl, &c.command,
                           testing_support::Taking([&](uint16_t, const std::string&, product::MsgType) { ++sent; })));
    EXPECT_EQ(ret, adapter::kRetFailed) << c.name;
    EXPECT_EQ(sent, 0) << c.name;
    const auto lines = logs.lines();
    ASSERT_GE(lines.size(), 2u) << c.name;
    // The specific warning is the next-to-last line and the generic failure is the last; rfind at
    // position 0 checks only its prefix.
    EXPECT_EQ(lines[lines.size() - 2].text, c.firstWarning) << c.name;
    EXPECT_EQ(lines.back().text.rfind("transfer dev ctrl msg failed。data:&{id:3", 0), 0u) << lines.back().text;
  }
}

TEST(DtSeriesTest, CommandOfAnotherKindIsRefused) {
  LogCapture logs;
  DtSeries driver = addressed("modbus://1");
  orvex::IOTStatus status;
  int sent = 0;
  EXPECT_EQ(testing_support::RunToCompletion(driver.SendCtrlMsg(
                3, product::kMsgTypeCtrl, &status,
                testing_support::Taking([&](uint16_t, const std::string&, product::MsgType) { ++sent; }))),
            adapter::kRetFailed);
  EXPECT_EQ(sent, 0);
  // A record that is not an IOTCtrl is logged only at debug here, while GetQueryCMD warns about
  // one.
  EXPECT_EQ(logs.count(Level::Debug, "unknown ctrl type"), 1);
}

TEST(DtSeriesTest, AnswersDecodeByTheQueryTheyAnswer) {
  struct Case {
    std::string answer;
    uint8_t tag;
    orvex::CurtainSwitchStatus expected;
  };
  // The fifth case yields the same status as the first, although its value byte differs.
  const Case cases[] = {
      {"550001010102dc73", kRunStateAddr, {0, std::nullopt, true}},
      {"550001010132dc67", kPositionAddr, {std::nullopt, 50, true}},
      {"550001010101", kRunStateAddr, {1, std::nullopt, true}},
      {"550001010100", kRunStateAddr, {2, std::nullopt, true}},
      {"550001010107", kRunStateAddr, {0, std::nullopt, true}},
  };
  DtSeries driver = addressed("modbus://1");
  for (const Case& c : cases) {
    std::string answer = c.answer;
    // The CRC over the bytes so far is appended in the order getCRC returns them; RefusedAnswers
    // shows that the swapped order is refused.
    if (answer.size() == 12) {  // complete the frame with its CRC
      adapter::utils::Bytes bytes;
      adapter::utils::HexDecode(answer, bytes);
      const auto crc = product::getCRC(bytes);
      bytes.insert(bytes.end(), crc.begin(), crc.end());
      answer = adapter::utils::HexEncode(bytes);
    }
    const product::QueryMsg query = queryFor(c.tag);
    // Sub id 9 differs from the frame's address 1, which shows that the result takes the id
    // argument.
    const auto result = std::dynamic_pointer_cast<orvex::IOTStatus>(driver.UnPackToOrvex(9, answer, &query));
    ASSERT_NE(result, nullptr) << answer;
    orvex::IOTStatus expected;
    expected.SubID.ID = 9;
    expected.CurtainStatus = c.expected;
    EXPECT_EQ(*result, expected) << answer;
  }
}

TEST(DtSeriesTest, RefusedAnswers) {
  struct Case {
    std::string answer;
    std::vector<std::string> logs;
  };
  // An odd number of hex digits is refused outright, unlike DDSU6606, which keeps the bytes before
  // the fault. Seven bytes are too short, and a wrong function code logs the driver's read failure
  // text.
  const Case cases[] = {
      {"550001010102dc7", {"decode failed"}},
      {"550001010102dc", {"recv invalid data, len:7"}},
      {"550001020102dc73", {"read register failed. 功能码使用错误或写入数据有误"}},
      {"550001010102dc74", {"crc check failed"}},
      {"55000101010273dc", {"crc check failed"}},  // CRC bytes swapped
      {"5500020101027c73", {"dev addr of data:2 != dev addr of cur:1", "crc check failed"}},
  };
  DtSeries driver = addressed("modbus://1");
  const product::QueryMsg query = queryFor(kRunStateAddr);
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(driver.UnPackToOrvex(9, c.answer, &query), nullptr) << c.answer;
    std::vector<std::string> texts;
    for (const auto& line : logs.lines()) texts.push_back(line.text);
    // The whole list of lines is compared, so a wrong device address must log the mismatch and
    // then the CRC failure, in that order.
    EXPECT_EQ(texts, c.logs) << c.answer;
  }
}

TEST(DtSeriesTest, AnswerWithoutKnownTagGivesNoResult) {
  DtSeries driver = addressed("modbus://1");
  const product::QueryMsg unknownTag = queryFor(3);
  const product::QueryMsg noTag{"", nullptr};
  LogCapture logs;
  // An unknown tag, a null Extend and a null query all give null with no log line, so an answer is
  // decoded only against a known query.
  EXPECT_EQ(driver.UnPackToOrvex(9, "550001010102dc73", &unknownTag), nullptr);
  EXPECT_EQ(driver.UnPackToOrvex(9, "550001010102dc73", &noTag), nullptr);
  EXPECT_EQ(driver.UnPackToOrvex(9, "550001010102dc73", nullptr), nullptr);
  EXPECT_TRUE(logs.lines().empty());
}

TEST(DtSeriesTest, UpperCaseAnswerIsAccepted) {
  DtSeries driver = addressed("modbus://1");
  const product::QueryMsg query = queryFor(kPositionAddr);
  // Upper-case hex, the CRC included, decodes the same as lower case.
  EXPECT_NE(driver.UnPackToOrvex(9, "550001010132DC67", &query), nullptr);
}

TEST(DtSeriesTest, QueriesForAnotherRecordAreRefused) {
  LogCapture logs;
  DtSeries driver = addressed("modbus://1");
  orvex::IOTStatus status;
  EXPECT_TRUE(driver.GetQueryCMD(&status).empty());
  EXPECT_EQ(logs.count(Level::Warn, "unknown msg"), 1);
}

// A command is followed by three passes over run state and position, a query
// every 2 s.
TEST(DtSeriesTest, FollowUpAsksRunStateAndPositionThreeTimes) {
  DtSeries driver = addressed("modbus://1");
  std::vector<std::pair<std::string, product::MsgType>> sent;
  std::vector<adapter::runtime::Clock::time_point> at;
  const orvex::IOTCtrl command = curtainCommand(1, std::nullopt);
  testing_support::TestLoop loop;
  const auto started = loop.now();
  // Each QueryMsg handed to the sender holds the frame being sent. The minute advanced afterwards
  // covers all six queries, the last of which is due 12 s after the start.
  EXPECT_EQ(loop.run(driver.SendQueryMsg(
                3, product::kMsgTypeCtrlQuery, &command,
                testing_support::Taking([&](uint16_t id, const std::string& frame, product::MsgType type,
                                            std::shared_ptr<const product::QueryMsg> query) {
                  EXPECT_EQ(id, 3);
                  EXPECT_EQ(query->Msg, frame);
                  sent.emplace_back(frame, type);
                  at.push_back(loop.now());
                }))),
            adapter::kRetOK);
  loop.advance(1min);
  const std::pair<std::string, product::MsgType> run{"5500010105019eb2", product::kMsgTypeCtrlQuery};
  const std::pair<std::string, product::MsgType> position{"5500010102019c82", product::kMsgTypeCtrlQuery};
  EXPECT_EQ(sent, (std::vector{run, position, run, position, run, position}));
  ASSERT_EQ(at.size(), 6u);
  // Send i, counting from 0, is due 2 × (i + 1) s after the start: 2 s for the first and 12 s for
  // the sixth, so nothing is sent at the moment of the command.
  for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i] - started, std::chrono::seconds(2) * static_cast<int>(i + 1));
}

TEST(DtSeriesTest, NewProduct) {
  LogCapture logs;
  EXPECT_NE(std::dynamic_pointer_cast<DtSeries>(NewProduct(1)), nullptr);
  // Only id 1 makes a DtSeries; id 2 gives null and an error line.
  EXPECT_EQ(NewProduct(2), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:2"), 1);
}

}  // namespace
}  // namespace iot::device::dooya
