/*
 * Tests the Hongfa UEZ3 breaker drivers. NewProduct picks the single-phase model for product id 1
 * and the three-phase one for 2. SetURI sets the Modbus address and builds the poll list that
 * GetQueryCMD(nullptr) returns. Each poll query is tagged with the register it reads, and
 * UnPackToOrvex checks an answer's length, device address and CRC, then picks the decoding from
 * that tag. SendCtrlMsg turns a switch command into write frames through a handler, and
 * SendQueryMsg starts a follow-up that asks for status after a command. Log lines are matched by
 * exact text and count, so changing their wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/hongfa/new_product.h"
#include "iot/device/hongfa/uez3_common.h"
#include "iot/device/hongfa/uez3_single.h"
#include "iot/device/hongfa/uez3_three.h"

namespace iot::device::hongfa {
namespace {

using namespace breaker_testing;
using namespace std::chrono_literals;
using adapter::log::Level;
using adapter::orvex::SinglePhaseAirSwitchStatus;
using adapter::product::IProductPtr;
using adapter::product::kMsgTypeCtrl;
using adapter::product::kMsgTypeCtrlQuery;
using testing_support::LogCapture;

// Each call builds a fresh driver addressed at 1, so no test shares poll-list state with another.
IProductPtr single() { return addressed(NewProduct(1), "modbus://1"); }
IProductPtr three() { return addressed(NewProduct(2), "modbus://1"); }

TEST(HongfaTest, NewProductByProductId) {
  EXPECT_NE(dynamic_cast<UEZ3SINGLE*>(NewProduct(1).get()), nullptr);
  EXPECT_NE(dynamic_cast<UEZ3THREE*>(NewProduct(2).get()), nullptr);
  // Ids 0, 3 and 65535 give no driver and one error line each.
  for (uint16_t unknown : {0, 3, 65535}) {
    LogCapture logs;
    EXPECT_EQ(NewProduct(unknown), nullptr);
    EXPECT_EQ(logs.count(Level::Error, "unknow product id:" + std::to_string(unknown)), 1);
  }
  const auto fresh = NewProduct(1);
  // A driver whose address was never set has an empty poll list and address 0.
  EXPECT_TRUE(fresh->GetQueryCMD(nullptr).empty());
  EXPECT_EQ(dynamic_cast<UEZ3SINGLE&>(*fresh).address(), 0);
}

TEST(HongfaTest, AddressRange) {
  // Both models accept addresses 1 to 255 and warn with this text outside them.
  expectAddressRange<UEZ3SINGLE>(1, 255, "set addr:%s is invalid, must be in [1-255]");
  expectAddressRange<UEZ3THREE>(1, 255, "set addr:%s is invalid, must be in [1-255]");
}

TEST(HongfaTest, PollListsAndTheirLogLines) {
  LogCapture logs;
  const IProductPtr polled = single();
  for (int cycle = 0; cycle < 3; ++cycle) {
    // The same two queries come back on every call, so asking for the list neither rebuilds it nor
    // grows it.
    EXPECT_EQ(texts(polled->GetQueryCMD(nullptr)), (std::vector<std::string>{"010400070001800b", "010400180002f1cc"}));
  }
  // Logged once, when the address was set, however often the list is asked for.
  EXPECT_EQ(logs.count(Level::Warn, "status str:010400070001800b"), 1);
  EXPECT_EQ(logs.count(Level::Warn, "power str:010400180002f1cc"), 1);
  // The three-phase model polls only its status register, with no power query.
  EXPECT_EQ(texts(three()->GetQueryCMD(nullptr)), (std::vector<std::string>{"0104003b00014007"}));
  EXPECT_EQ(logs.count(Level::Warn, "status str:0104003b00014007"), 1);
  // The same query built for address 255; withCrc supplies its checksum instead of a literal.
  EXPECT_EQ(texts(addressed(NewProduct(2), "modbus://255")->GetQueryCMD(nullptr)),
            (std::vector<std::string>{withCrc("ff04003b0001")}));
}

TEST(HongfaTest, EverySuccessfulSetUriAppendsThePollQueriesAgain) {
  const IProductPtr driver = single();
  // SetURI returns true when it refuses an address and false when it accepts one. Address 0 is
  // refused and leaves the list as it was.
  EXPECT_TRUE(driver->SetURI("modbus://0"));
  EXPECT_FALSE(driver->SetURI("modbus://2"));
  // Address 2 is accepted and its two queries are appended after address 1's, so the list grows
  // from 2 entries to 4 instead of being replaced.
  EXPECT_EQ(texts(driver->GetQueryCMD(nullptr)),
            (std::vector<std::string>{"010400070001800b", "010400180002f1cc", withCrc("020400070001"),
                                      withCrc("020400180002")}));
}

TEST(HongfaTest, SwitchFrames) {
  // The two models produce different frames for the same commands.
  expectSwitchFrames(single(), {"010601d00001480f"}, {"010601d00004880c"});
  expectSwitchFrames(three(), {"01060250000149a3"}, {"01060250000489a0"});
}

TEST(HongfaTest, CommandsWithoutSwitchValueAreRefused) {
  adapter::orvex::IOTCtrl noRecord;
  const adapter::orvex::IOTCtrl noSwitch = switchCommand(std::nullopt);
  struct Case {
    IProductPtr driver;
    const adapter::orvex::IOTCtrl* command;
    std::string warning;
  };
  // Both a command with no record and one with no switch value fail with kRetFailed and send
  // nothing. The single-phase model warns "ctrl cmd is invalid" and the three-phase model warns
  // "ctrl is nil".
  for (const Case& c :
       {Case{single(), &noRecord, "ctrl cmd is invalid"}, Case{single(), &noSwitch, "ctrl cmd is invalid"},
        Case{three(), &noRecord, "ctrl is nil"}, Case{three(), &noSwitch, "ctrl is nil"}}) {
    LogCapture logs;
    FrameRecorder sent;
    EXPECT_EQ(testing_support::RunToCompletion(c.driver->SendCtrlMsg(9, kMsgTypeCtrl, c.command, sent.cmdHandler())),
              adapter::kRetFailed);
    EXPECT_TRUE(sent.frames().empty());
    EXPECT_EQ(logs.count(Level::Warn, c.warning), 1) << c.warning;
  }
}

TEST(HongfaTest, MessagesOtherThanCommandsAreIgnored) {
  const IProductPtr driver = single();
  adapter::orvex::IOTStatus status;
  // A status message and a null pointer are both ignored with kRetOK rather than failed, and each
  // logs one debug line.
  for (const adapter::orvex::IMessage* msg :
       {static_cast<const adapter::orvex::IMessage*>(&status), static_cast<const adapter::orvex::IMessage*>(nullptr)}) {
    LogCapture logs;
    FrameRecorder sent;
    EXPECT_EQ(testing_support::RunToCompletion(driver->SendCtrlMsg(9, kMsgTypeCtrl, msg, sent.cmdHandler())),
              adapter::kRetOK);
    EXPECT_TRUE(sent.frames().empty());
    EXPECT_EQ(logs.count(Level::Debug, "unknown ctrl msg."), 1);
  }
  LogCapture logs;
  // Asking for queries with a message that is no command gives an empty list and a warning.
  EXPECT_TRUE(driver->GetQueryCMD(&status).empty());
  EXPECT_EQ(logs.count(Level::Warn, "unknown msg"), 1);
}

TEST(HongfaTest, StatusQueryAfterACommand) {
  const adapter::orvex::IOTCtrl command = switchCommand(1);
  LogCapture logs;
  const auto queries = single()->GetQueryCMD(&command);
  EXPECT_EQ(texts(queries), (std::vector<std::string>{"010400070001800b"}));
  EXPECT_EQ(logs.count(Level::Warn, "status str:010400070001800b"), 2);  // poll list, then the fresh query
  // The query carries register tag 7, and UnPackToOrvex uses that tag to pick the status decoding.
  EXPECT_EQ(adapter::product::ExtendAs<variableAddr>(&queries[0])->value, 7);
}

// Decodes `answer` with the poll query at `index` of the driver's list.
adapter::orvex::IMessagePtr unpack(const IProductPtr& driver, std::size_t index, const std::string& answer) {
  const auto queries = driver->GetQueryCMD(nullptr);
  // queries.at throws if `index` is past the list, for example index 1 on the three-phase model,
  // which polls only status.
  return driver->UnPackToOrvex(9, answer, &queries.at(index));
}

TEST(HongfaTest, Decoding) {
  struct Case {
    IProductPtr driver;
    std::size_t query;
    std::string answer;
    std::optional<SinglePhaseAirSwitchStatus> status;
  };
  // In the status cases only the low byte decides the result: 0101 and 0001 give the same state.
  // The power cases read the register pair as a floating-point value; the expected power is that
  // value times 1000 made whole, as the 2^53 case expecting 2^53·1000 shows.
  const Case cases[] = {
      {single(), 0, withCrc("0104020101"), switchState(1, true)},
      {single(), 0, withCrc("0104020000"), switchState(0, true)},
      {single(), 0, withCrc("0104020001"), switchState(1, true)},
      {single(), 0, withCrc("0104020002"), switchState(0, false)},
      {single(), 0, withCrc("0104020007"), switchState(0, false)},
      {single(), 1,
       withCrc("010404"
               "41200000"),
       power(10000)},
      {single(), 1,
       withCrc("010404"
               "3f800001"),
       power(1000)},
      {single(), 1,
       withCrc("010404"
               "3e800000"),
       power(250)},
      {single(), 1,
       withCrc("010404"
               "3f333333"),
       power(699)},
      {single(), 1,
       withCrc("010404"
               "00000000"),
       power(0)},
      {single(), 1,
       withCrc("010404"
               "80000000"),
       power(0)},  // negative zero
      {single(), 1,
       withCrc("010404"
               "5a000000"),
       power(9007199254740992000ull)},  // 2^53 kWh
      {three(), 0, withCrc("0104020101"), switchState(1, true)},
      {three(), 0, withCrc("0104020002"), switchState(0, false)},
  };
  for (const Case& c : cases) {
    const auto decoded = unpack(c.driver, c.query, c.answer);
    ASSERT_NE(decoded, nullptr) << c.answer;
    // switchStatusOf reads the status for sub-device 9, the id passed to UnPackToOrvex.
    EXPECT_EQ(switchStatusOf(decoded, 9), c.status) << c.answer;
  }
}

TEST(HongfaTest, PowerReadingsWithoutAWholeCounterReportNothing) {
  // Negative, infinite, not a number, and too large for a 64-bit counter.
  for (const std::string data : {"bf800000", "ba83126f", "7f800000", "ff800000", "7fc00000", "7f7fffff", "5f800000"}) {
    // Each of these readings gives no message at all rather than a clamped or zero power.
    EXPECT_EQ(unpack(single(), 1, withCrc("010404" + data)), nullptr) << data;
  }
}

TEST(HongfaTest, AnswersWithoutADecodingGiveNothing) {
  const IProductPtr driver = single();
  const std::string state = withCrc("0104020101");
  const adapter::product::QueryMsg untagged{"010400070001800b", nullptr};
  const adapter::product::QueryMsg otherRegister{"", std::make_shared<variableAddr>(8)};
  struct OtherKind;
  const adapter::product::QueryMsg foreignTag{"", std::make_shared<adapter::product::Tag<uint16_t, OtherKind>>(7)};
  EXPECT_EQ(driver->UnPackToOrvex(9, state, nullptr), nullptr);
  EXPECT_EQ(driver->UnPackToOrvex(9, state, &untagged), nullptr);
  // Register tag 8 is neither the status nor the power register, so the answer is not decoded.
  EXPECT_EQ(driver->UnPackToOrvex(9, state, &otherRegister), nullptr);
  // Value 7 under a different tag type is not read as register 7: the tag type must match as well
  // as the number.
  EXPECT_EQ(driver->UnPackToOrvex(9, state, &foreignTag), nullptr);
  // The three-phase model is never asked for power.
  const adapter::product::QueryMsg power{"", std::make_shared<variableAddr>(24)};
  EXPECT_EQ(three()->UnPackToOrvex(9, withCrc("01040441200000"), &power), nullptr);
  // Too short to hold a power reading.
  EXPECT_EQ(unpack(driver, 1, withCrc("010402")), nullptr);
}

TEST(HongfaTest, AnswerChecks) {
  struct Case {
    std::string answer;
    bool decoded;
    std::vector<std::string> logs;
  };
  // The lengths in the log lines count bytes: withCrc("0104") is two bytes plus a two-byte CRC,
  // giving len 4. Upper-case hex decodes, and a trailing stray digit still decodes but logs
  // "decode failed". Swapped CRC bytes are refused. An answer from address 2 logs the mismatch and
  // then also fails the CRC check. An exception answer logs its failure whether or not its CRC
  // bytes are swapped.
  const Case cases[] = {
      {upper(withCrc("0104020101")), true, {}},
      {withCrc("0104020101") + "a", true, {"decode failed"}},
      {withSwappedCrc("0104020101"), false, {"crc check failed"}},
      {withCrc("0204020101"), false, {"dev addr of data:2 != dev addr of cur:1", "crc check failed"}},
      {withSwappedCrc("018402"), false, {"read register failed. 功能码使用错误或写入数据有误"}},
      {withCrc("018402"), false, {"read register failed. 功能码使用错误或写入数据有误"}},
      {withCrc("0104"), false, {"recv invalid data, len:4"}},
      {"01040201", false, {"recv invalid data, len:4"}},
  };
  // Both models share the answer checks, and the log list must match exactly, with no extra lines.
  for (const IProductPtr& driver : {single(), three()}) {
    for (const Case& c : cases) {
      LogCapture logs;
      const auto decoded = unpack(driver, 0, c.answer);
      EXPECT_EQ(decoded != nullptr, c.decoded) << c.answer;
      if (c.decoded) {
        EXPECT_EQ(switchStatusOf(decoded, 9), switchState(1, true));
      }
      std::vector<std::string> logged;
      for (const auto& line : logs.lines()) logged.push_back(line.text);
      EXPECT_EQ(logged, c.logs) << c.answer;
    }
  }
}

// After a command: a 2 s pause, then the status query three times, 2 s apart.
TEST(FollowUpTest, StatusAskedThreeTimesTwoSecondsApartEvenWhenTheDriverIsDropped) {
  IProductPtr driver = single();
  const adapter::orvex::IOTCtrl command = switchCommand(1);
  FrameRecorder sent;
  testing_support::TestLoop loop;
  const auto started = loop.now();
  EXPECT_EQ(loop.run(driver->SendQueryMsg(9, kMsgTypeCtrlQuery, &command, sent.queryHandler())), adapter::kRetOK);
  // SendQueryMsg returns at once without sending; the follow-up runs later on the loop.
  EXPECT_TRUE(sent.frames().empty());
  // Dropping the driver here shows that the follow-up does not depend on the driver staying alive.
  driver.reset();

  // At 1999 ms the first 2 s pause has not yet ended.
  loop.advance(1999ms);
  EXPECT_TRUE(sent.frames().empty());
  // A minute is far past the last query at 6 s, so three frames means the series stops at three.
  loop.advance(1min);
  const auto& frames = sent.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].subId, 9);
    EXPECT_EQ(frames[i].frame, "010400070001800b");
    EXPECT_EQ(frames[i].type, kMsgTypeCtrlQuery);
    // The frame at index i goes out at 2·(i+1) s: 2, 4 and 6 s after the start.
    EXPECT_EQ(frames[i].at - started, std::chrono::seconds(2) * static_cast<int>(i + 1));
  }
  // Each query handed over keeps the register-7 tag, so its answer decodes as status.
  for (const auto& query : sent.queries()) {
    EXPECT_EQ(query->Msg, "010400070001800b");
    EXPECT_EQ(adapter::product::ExtendAs<variableAddr>(query.get())->value, 7);
  }
}

TEST(FollowUpTest, NothingIsAskedForAMessageThatIsNoCommand) {
  adapter::orvex::IOTStatus status;
  FrameRecorder sent;
  testing_support::TestLoop loop;
  LogCapture logs;
  // A status message gives kRetOK and one warning, and no follow-up is started.
  EXPECT_EQ(loop.run(single()->SendQueryMsg(9, kMsgTypeCtrlQuery, &status, sent.queryHandler())), adapter::kRetOK);
  EXPECT_EQ(logs.count(Level::Warn, "unknown msg"), 1);
  loop.advance(1min);
  EXPECT_TRUE(sent.frames().empty());
}

}  // namespace
}  // namespace iot::device::hongfa
