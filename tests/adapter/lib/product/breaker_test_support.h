// Helpers shared by the tests of the Modbus breaker drivers: answers with
// their CRC, commands, and recorders for the frames a driver hands out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/crc.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/runtime/clock.h"
#include "adapter/lib/system/utils/hex.h"
#include "support/test_loop.h"
#include "support/frame_handlers.h"
#include "support/log_capture.h"

namespace breaker_testing {

using adapter::product::MsgType;
using adapter::product::QueryMsg;

// The answer text with its CRC appended, low byte first.
inline std::string withCrc(std::string_view hexWithoutCrc) {
  adapter::utils::Bytes bytes;
  EXPECT_TRUE(adapter::utils::HexDecode(hexWithoutCrc, bytes)) << hexWithoutCrc;
  const auto crc = adapter::product::getCRC(bytes);
  bytes.insert(bytes.end(), crc.begin(), crc.end());
  return adapter::utils::HexEncode(bytes);
}

// The same answer with its two CRC bytes in the wrong order.
inline std::string withSwappedCrc(std::string_view hexWithoutCrc) {
  const std::string text = withCrc(hexWithoutCrc);
  const std::size_t crc = text.size() - 4;
  return text.substr(0, crc) + text.substr(crc + 2, 2) + text.substr(crc, 2);
}

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline adapter::orvex::IOTCtrl switchCommand(std::optional<uint8_t> switchValue, uint16_t subId = 9) {
  adapter::orvex::IOTCtrl command;
  command.SubID.ID = subId;
  command.SPAirSwitch = adapter::orvex::SinglePhaseAirSwitchCtrl{switchValue, std::nullopt};
  return command;
}

inline std::vector<std::string> texts(const std::vector<QueryMsg>& queries) {
  std::vector<std::string> out;
  for (const QueryMsg& query : queries) out.push_back(query.Msg);
  return out;
}

// The switch sub-record of a decoded answer, or nothing.
inline std::optional<adapter::orvex::SinglePhaseAirSwitchStatus> switchStatusOf(const adapter::orvex::IMessagePtr& msg,
                                                                                uint16_t subId) {
  const auto* status = dynamic_cast<const adapter::orvex::IOTStatus*>(msg.get());
  if (status == nullptr) return std::nullopt;
  EXPECT_EQ(status->SubID.ID, subId);
  return status->SPAirSwitchStatus;
}

inline adapter::orvex::SinglePhaseAirSwitchStatus switchState(uint8_t on, bool localOpt) {
  return {on, localOpt, std::nullopt};
}
inline adapter::orvex::SinglePhaseAirSwitchStatus power(uint64_t value) { return {std::nullopt, std::nullopt, value}; }

// A freshly addressed driver; fails the test when the address is refused.
inline adapter::product::IProductPtr addressed(adapter::product::IProductPtr driver, const std::string& uri) {
  EXPECT_NE(driver, nullptr);
  if (driver) {
    EXPECT_FALSE(driver->SetURI(uri)) << uri;
  }
  return driver;
}

struct SentFrame {
  uint16_t subId;
  std::string frame;
  MsgType type;
  adapter::runtime::Clock::time_point at;  // on the loop's clock
};

// Records what a driver hands to either callback.
class FrameRecorder {
 public:
  adapter::product::SendCmdMsgToThirdIotHandler cmdHandler() {
    return testing_support::Taking(
        [this](uint16_t subId, const std::string& frame, MsgType type) { record(subId, frame, type, nullptr); });
  }
  adapter::product::SendQueryMsgToThirdIotHandler queryHandler() {
    return testing_support::Taking(
        [this](uint16_t subId, const std::string& frame, MsgType type, std::shared_ptr<const QueryMsg> query) {
          record(subId, frame, type, std::move(query));
        });
  }

  const std::vector<SentFrame>& frames() const { return frames_; }
  const std::vector<std::shared_ptr<const QueryMsg>>& queries() const { return queries_; }

 private:
  void record(uint16_t subId, const std::string& frame, MsgType type, std::shared_ptr<const QueryMsg> query) {
    frames_.push_back({subId, frame, type, adapter::runtime::Clock::now()});
    if (query) queries_.push_back(std::move(query));
  }

  std::vector<SentFrame> frames_;
  std::vector<std::shared_ptr<const QueryMsg>> queries_;
};

inline std::vector<std::string> frameTexts(const std::vector<SentFrame>& frames) {
  std::vector<std::string> out;
  for (const SentFrame& frame : frames) out.push_back(frame.frame);
  return out;
}

// The on frame for `Switch` 1 and the off frame for every other value.
inline void expectSwitchFrames(const adapter::product::IProductPtr& driver, const std::vector<std::string>& on,
                               const std::vector<std::string>& off) {
  struct Case {
    uint8_t value;
    const std::vector<std::string>& frames;
  };
  for (const Case& c : {Case{1, on}, Case{0, off}, Case{2, off}, Case{255, off}}) {
    FrameRecorder sent;
    const adapter::orvex::IOTCtrl command = switchCommand(c.value);
    EXPECT_EQ(testing_support::RunToCompletion(
                  driver->SendCtrlMsg(9, adapter::product::kMsgTypeCtrl, &command, sent.cmdHandler())),
              adapter::kRetOK);
    const std::vector<SentFrame>& frames = sent.frames();
    EXPECT_EQ(frameTexts(frames), c.frames) << "Switch " << int(c.value);
    for (const SentFrame& frame : frames) {
      EXPECT_EQ(frame.subId, 9);
      EXPECT_EQ(frame.type, adapter::product::kMsgTypeCtrl);
    }
  }
}

// Accepts min and max, refuses their neighbours with `warningFormat` (one %s).
template <class Driver>
void expectAddressRange(long min, long max, const std::string& warningFormat) {
  const auto warning = [&](const std::string& addr) {
    std::string text = warningFormat;
    text.replace(text.find("%s"), 2, addr);
    return text;
  };
  struct Case {
    std::string addr;
    std::optional<long> accepted;
  };
  for (const Case& c : {Case{std::to_string(min - 1), std::nullopt}, Case{std::to_string(min), min},
                        Case{std::to_string(max), max}, Case{std::to_string(max + 1), std::nullopt}}) {
    testing_support::LogCapture logs;
    Driver driver;
    const adapter::Error error = driver.SetURI("modbus://" + c.addr);
    if (c.accepted) {
      EXPECT_FALSE(error) << c.addr;
      EXPECT_EQ(driver.address(), *c.accepted);
      EXPECT_EQ(logs.count(adapter::log::Level::Warn, "recv addr :" + c.addr), 1) << c.addr;
    } else {
      EXPECT_EQ(error.text(), "addr is error") << c.addr;
      EXPECT_EQ(logs.count(adapter::log::Level::Warn, warning(c.addr)), 1) << c.addr;
      EXPECT_TRUE(driver.GetQueryCMD(nullptr).empty());
      EXPECT_EQ(driver.address(), 0);
    }
  }
}

}  // namespace breaker_testing
