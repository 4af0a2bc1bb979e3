/*
 * Tests the RsKtcNo1Y1 infrared-emitter mode driver at address 1. SendCtrlMsg sends nothing
 * itself: it keeps the frame for a mode command, and the next GetQueryCMD hands that frame out
 * once before falling back to the mode read query. SendQueryMsg starts a follow-up that sends the
 * kept frame three times within a minute, or the read query when no valid command was kept.
 * UnPackToOrvex reports a mode that persists across answers on one driver instance.
 */
#include "iot/device/jiandarenke/rs_ktc_no1_y1.h"

#include <gtest/gtest.h>

#include <chrono>

#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/follow_up.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace iot::device::jiandarenke {
namespace {

using namespace std::chrono_literals;
using adapter::log::Level;
using testing_support::LogCapture;

constexpr char kModeReadQuery[] = "010300010000140a";

orvex::IOTCtrl modeCommand(std::optional<uint8_t> mode) {
  orvex::IOTCtrl command;
  command.SubID.ID = 7;
  command.InfraredEmitterCtrl = orvex::InfraredEmitterCtrl{mode};
  return command;
}

// Frames the follow-up series hands to the core, in order.
class SentQueries {
 public:
  // The handler checks that every follow-up frame goes out as a control query and that the query
  // it carries has that same frame as its text.
  product::SendQueryMsgToThirdIotHandler handler() {
    return testing_support::Taking([this](uint16_t, const std::string& frame, product::MsgType type,
                                          std::shared_ptr<const product::QueryMsg> query) {
      EXPECT_EQ(type, product::kMsgTypeCtrlQuery);
      EXPECT_EQ(query->Msg, frame);
      frames_.push_back(frame);
    });
  }
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  std::vector<std::string> frames_;
};

class RsKtcNo1Y1Test : public testing::Test {
 protected:
  // SetURI returns false when it accepts an address.
  void SetUp() override { ASSERT_FALSE(driver.SetURI("modbus://1")); }

  // Sends a command the way the core does: the command, then its follow-up,
  // which has asked three times a minute later.
  void control(const orvex::IMessage* command, SentQueries& sent) {
    // The command is kept first, as SendCtrlMsg comes before the follow-up.
    ASSERT_EQ(store(command), adapter::kRetOK);
    ASSERT_EQ(loop.run(driver.SendQueryMsg(7, product::kMsgTypeCtrlQuery, command, sent.handler())), adapter::kRetOK);
    // The minute lets all three follow-up sends fire.
    loop.advance(1min);
  }
  // SendCtrlMsg, which keeps the command's frame and sends nothing.
  adapter::RetCode store(const orvex::IMessage* command) {
    // Fails the test if SendCtrlMsg hands anything to the core.
    const auto noCommand = [](uint16_t, const std::string&, product::MsgType) { ADD_FAILURE() << "command sent"; };
    return loop.run(driver.SendCtrlMsg(7, product::kMsgTypeCtrl, command, testing_support::Taking(noCommand)));
  }

  testing_support::TestLoop loop;

  std::optional<uint8_t> reportedMode(const std::string& answer) {
    // The driver is given no query here, and the mode it reports is state kept in the driver.
    const auto status = std::dynamic_pointer_cast<orvex::IOTStatus>(driver.UnPackToOrvex(7, answer, nullptr));
    if (status == nullptr) return std::nullopt;
    EXPECT_EQ(status->SubID.ID, 7);
    EXPECT_TRUE(status->InfraredEmitterStatus);
    return status->InfraredEmitterStatus->ModeID;
  }

  RsKtcNo1Y1 driver;
};

TEST_F(RsKtcNo1Y1Test, ModeCommandIsKeptAndTakenOnce) {
  struct Case {
    uint8_t mode;
    std::string frame;
  };
  // The frames differ in the register byte, which rises with the mode: b8 for 0, b9 for 1, bd for
  // 5 and cf for 23.
  for (const Case& c : {Case{1, "010600b9000199ef"}, Case{5, "010600bd0001d82e"}, Case{23, "010600cf00017835"},
                        Case{0, "010600b80001c82f"}}) {
    const orvex::IOTCtrl command = modeCommand(c.mode);
    EXPECT_EQ(store(&command), adapter::kRetOK);
    const auto taken = driver.GetQueryCMD(nullptr);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Msg, c.frame) << int(c.mode);
    // Both the kept frame and the read query carry the modeQuery tag with value 1.
    EXPECT_EQ(product::ExtendAs<modeQuery>(&taken[0])->value, 1);
    const auto next = driver.GetQueryCMD(nullptr);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].Msg, kModeReadQuery);
    EXPECT_EQ(product::ExtendAs<modeQuery>(&next[0])->value, 1);
  }
}

TEST_F(RsKtcNo1Y1Test, FollowUpSendsTheKeptCommandThreeTimes) {
  SentQueries sent;
  const orvex::IOTCtrl command = modeCommand(5);
  control(&command, sent);
  // All three follow-up sends carry the command frame, and the next poll is back to the read
  // query.
  EXPECT_EQ(sent.frames(), std::vector<std::string>(3, "010600bd0001d82e"));
  EXPECT_EQ(driver.GetQueryCMD(nullptr)[0].Msg, kModeReadQuery);
}

TEST_F(RsKtcNo1Y1Test, RefusedCommandsLeaveTheModeReadQuery) {
  struct Case {
    const char* name;
    std::optional<orvex::IOTCtrl> command;
    std::string log;
  };
  orvex::IOTCtrl noInfrared;
  // Mode 24, a missing mode and a missing infrared block count as invalid controls. A status
  // message is not a command at all. In every case the follow-up falls back to the read query.
  const Case cases[] = {
      {"mode 24", modeCommand(24), "invalid control."},
      {"no mode", modeCommand(std::nullopt), "invalid control."},
      {"no infrared block", noInfrared, "invalid control."},
      {"not a command", std::nullopt, "unknown ctrl msg."},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    SentQueries sent;
    const orvex::IOTStatus notACommand;
    control(c.command ? static_cast<const orvex::IMessage*>(&*c.command) : &notACommand, sent);
    EXPECT_EQ(sent.frames(), std::vector<std::string>(3, kModeReadQuery)) << c.name;
    // Both kinds of refusal are logged at debug level, not as warnings.
    EXPECT_EQ(logs.count(Level::Debug, c.log), 1) << c.name;
  }
}

TEST_F(RsKtcNo1Y1Test, SecondCommandReplacesTheFirstBeforeItIsTaken) {
  const orvex::IOTCtrl first = modeCommand(1);
  const orvex::IOTCtrl second = modeCommand(5);
  store(&first);
  SentQueries sent;
  // The second command replaces the first before anything takes it, so only mode 5's frame goes
  // out.
  control(&second, sent);
  EXPECT_EQ(sent.frames(), std::vector<std::string>(3, "010600bd0001d82e"));
}

TEST_F(RsKtcNo1Y1Test, AnswersReportTheMode) {
  // These calls run on the fixture's one driver, in order, so each expected mode depends on the
  // answers before it.
  EXPECT_EQ(reportedMode("0103020000b844"), 0);     // a fresh instance reports mode 0
  EXPECT_EQ(reportedMode("010600bd0001d82e"), 5);   // the echo of mode 5
  EXPECT_EQ(reportedMode("0103020000b844"), 5);     // a read answer keeps it
  EXPECT_EQ(reportedMode("018600cf"), 23);          // an exception answer's byte 3 sets the mode
  EXPECT_EQ(reportedMode("010600b80001"), 0);       // register b8: mode 0
  EXPECT_EQ(reportedMode("010600bd0001d82eX"), 5);  // a stray digit after the complete frame
}

TEST_F(RsKtcNo1Y1Test, AnswersTooShortToReadReportNothing) {
  // None of these can be read far enough to find a function code, so each gives no message and one
  // length warning.
  for (const std::string answer : {"", "01", "0106", "010600"}) {
    LogCapture logs;
    EXPECT_EQ(driver.UnPackToOrvex(7, answer, nullptr), nullptr) << answer;
    EXPECT_EQ(logs.countContaining("recv invalid data, len:"), 1) << answer;
  }
  EXPECT_EQ(reportedMode("0103"), 0);  // a read answer needs no more than its function
}

TEST_F(RsKtcNo1Y1Test, AddressRange) {
  // Addresses 0 and 129 are refused: SetURI returns true and warns with the range 1 to 128.
  for (const std::string addr : {"0", "129"}) {
    LogCapture logs;
    RsKtcNo1Y1 other;
    EXPECT_TRUE(other.SetURI("modbus://" + addr));
    EXPECT_EQ(logs.count(Level::Warn, "set addr:" + addr + " is invalid, must be in [1-128]"), 1);
  }
  LogCapture logs;
  RsKtcNo1Y1 other;
  // 128 is the highest address accepted.
  EXPECT_FALSE(other.SetURI("modbus://128"));
  EXPECT_EQ(logs.countContaining("recv addr"), 0);
}

}  // namespace
}  // namespace iot::device::jiandarenke
