/*
 * Checks the Elves9M breaker driver at Modbus address 1. It covers lookup by product id, the
 * accepted address range, the poll and switch frames it builds, and how it decodes answers to its
 * two polls. It also covers answers that must give no status, with the exact log lines, and a
 * control command refused for lacking a switch value. Frames with valid or swapped CRCs and the
 * expected statuses come from the breaker test helpers.
 */
#include "iot/device/Imega/elves9m.h"

#include <gtest/gtest.h>

#include "adapter/lib/product/breaker_test_support.h"
#include "iot/device/Imega/new_product.h"
#include "iot/device/Imega/read_coil_addr.h"

namespace iot::device::Imega {
namespace {

using namespace breaker_testing;
using adapter::log::Level;
using adapter::orvex::SinglePhaseAirSwitchStatus;
using adapter::product::IProductPtr;
using adapter::product::kMsgTypeCtrl;
using adapter::product::QueryMsg;
using testing_support::LogCapture;

IProductPtr driver() { return addressed(NewProduct(1), "modbus://1"); }

TEST(Elves9MTest, NewProductByProductId) {
  EXPECT_NE(dynamic_cast<Elves9M*>(NewProduct(1).get()), nullptr);
  LogCapture logs;
  EXPECT_EQ(NewProduct(2), nullptr);
  EXPECT_EQ(logs.count(Level::Error, "unknow product id:2"), 1);
}

// Addresses 1 through 128 are valid. Values outside are refused with this message.
TEST(Elves9MTest, AddressRange) { expectAddressRange<Elves9M>(1, 128, "set addr:%s is invalid, must be in [1-128]"); }

TEST(Elves9MTest, PollListAndSwitchFrames) {
  LogCapture logs;
  const IProductPtr breaker = driver();
  // Two polls in this order: query 0 is answered with the switch state, query 1 with power, as the
  // decoding cases use them.
  EXPECT_EQ(texts(breaker->GetQueryCMD(nullptr)), (std::vector<std::string>{"010302b40001c594", "010300110002940e"}));
  EXPECT_EQ(logs.count(Level::Warn, "str :010302b40001c594"), 1);
  EXPECT_EQ(logs.count(Level::Warn, "power str:010300110002940e"), 1);
  expectSwitchFrames(breaker, {"01060161270f821c"}, {"0106015f270fe3d0"});
}

TEST(Elves9MTest, Decoding) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  struct Case {
    std::size_t query;
    std::string answer;
    SinglePhaseAirSwitchStatus status;
  };
  // Power is the 32-bit reading times ten: 0x3039 = 12345 gives 123450, and 0xffffffff gives
  // 42949672950.
  const Case cases[] = {
      {0, withCrc("0103020000"), switchState(1, true)},
      {0, withCrc("0103020010"), switchState(0, true)},
      {0, withCrc("0103020fef"), switchState(1, true)},
      {0, withCrc("010302ffff"), switchState(0, true)},
      {1,
       withCrc("010304"
               "00003039"),
       power(123450)},
      {1,
       withCrc("010304"
               "ffffffff"),
       power(42949672950ull)},
  };
  for (const Case& c : cases) {
    // 9 is the sub id passed in and looked for in the result.
    EXPECT_EQ(switchStatusOf(breaker->UnPackToOrvex(9, c.answer, &polls[c.query]), 9), c.status) << c.answer;
  }
}

TEST(Elves9MTest, AnswersWithoutAResult) {
  const IProductPtr breaker = driver();
  const auto polls = breaker->GetQueryCMD(nullptr);
  const QueryMsg otherRegister{"", std::make_shared<readCoilAddr>(0x0161)};
  struct Case {
    std::string answer;
    const QueryMsg* query;
    std::vector<std::string> logs;
  };
  // Each answer yields null: a wrong function code, a query for another register, no query, short
  // frames, a trailing character, a swapped CRC or a wrong address. The log lines each produces
  // must match exactly, in order.
  const Case cases[] = {
      {withCrc("0104020000"), &polls[0], {}},
      {withCrc("0103020000"), &otherRegister, {}},
      {withCrc("0103020000"), nullptr, {}},
      {withCrc("01030400"), &polls[1], {"recv invalid data, len:6", "crc check failed"}},
      {withCrc("018302"), &polls[0], {"recv invalid data, len:5", "crc check failed"}},
      {withCrc("0103020000") + "0", &polls[0], {"decode failed"}},
      {withSwappedCrc("0103020000"), &polls[0], {"crc check failed"}},
      {withCrc("0203020000"), &polls[0], {"data addr:2 != save addr:1", "crc check failed"}},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    EXPECT_EQ(breaker->UnPackToOrvex(9, c.answer, c.query), nullptr) << c.answer;
    std::vector<std::string> logged;
    for (const auto& line : logs.lines()) logged.push_back(line.text);
    EXPECT_EQ(logged, c.logs) << c.answer;
  }
  // Upper-case hex decodes like lower-case.
  EXPECT_EQ(switchStatusOf(breaker->UnPackToOrvex(9, upper(withCrc("0103020000")), &polls[0]), 9),
            switchState(1, true));
}

TEST(Elves9MTest, CommandsWithoutSwitchValueAreRefused) {
  LogCapture logs;
  FrameRecorder sent;
  // A switch command without a value sends no frame and returns kRetFailed.
  const adapter::orvex::IOTCtrl command = switchCommand(std::nullopt);
  EXPECT_EQ(testing_support::RunToCompletion(driver()->SendCtrlMsg(9, kMsgTypeCtrl, &command, sent.cmdHandler())),
            adapter::kRetFailed);
  EXPECT_TRUE(sent.frames().empty());
  EXPECT_EQ(logs.count(Level::Warn, "ctrl cmd is invalid"), 1);
}

}  // namespace
}  // namespace iot::device::Imega
