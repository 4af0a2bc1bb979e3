// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/dooya/dt_series.h"

#include <memory>
#include <span>

#include <fmt/format.h>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/address.h"
#include "adapter/lib/product/crc.h"
#include "adapter/lib/product/follow_up.h"

namespace iot::device::dooya {
namespace log = adapter::log;

namespace {

constexpr uint8_t kStartByte = 0x55;
constexpr uint8_t kFunctionRead = 0x01;
constexpr uint8_t kFunctionCommand = 0x03;
constexpr uint8_t kCommandPercent = 0x04;
// An answer must reach the value byte at index 5 and still hold a 2-byte CRC, so 5 + 1 + 2 = 8
// bytes.
constexpr std::size_t kMinAnswerLength = 8;
// The value byte comes after the start byte, the two address bytes, the function byte and one more
// byte.
constexpr std::size_t kValueOffset = 5;

// The accepted range 1 to 65535 fits the two address bytes of every frame.
const product::AddressRange kAddressRange{1, 65535, "set addr:%s is invalid, must be in [1-65535]", true};

// Appends the CRC, low byte first, and returns the frame as text.
std::string sealFrame(Bytes frame) {
  // The CRC covers every byte before it: start byte, address and payload.
  const auto crc = product::getCRC(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return adapter::utils::HexEncode(frame);
}

// Command bytes of the motor for the platform's switch codes 0, 1 and 2.
std::optional<uint8_t> commandByte(uint8_t switchCode) {
  // Any code outside 0..2 gives nothing, and packSwitchCtrl then refuses the command.
  switch (switchCode) {
    case 0:
      return 0x02;
    case 1:
      return 0x01;
    case 2:
      return 0x03;
    default:
      return std::nullopt;
  }
}

// The motor's run state back to the platform's switch code; unknown states
// read as 0.
// Kept on purpose: docs/compatibility.md#quirks (state 0 reads as 2)
uint8_t switchCode(uint8_t runState) {
  // For example, run state 1 reports 1, state 0 reports 2, and state 7 reports 0.
  switch (runState) {
    case 0:
      return 2;
    case 1:
      return 1;
    default:
      return 0;
  }
}

orvex::IMessagePtr curtainStatus(uint16_t subId, const orvex::CurtainSwitchStatus& curtain) {
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->CurtainStatus = curtain;
  return status;
}

orvex::IMessagePtr processStatus(uint16_t subId, const Bytes& answer) {
  // Only the switch field is filled; the position stays empty.
  return curtainStatus(subId, {switchCode(answer[kValueOffset]), std::nullopt, true});
}

orvex::IMessagePtr processPercent(uint16_t subId, const Bytes& answer) {
  // Only the position is filled, taken raw from the value byte.
  return curtainStatus(subId, {std::nullopt, answer[kValueOffset], true});
}

std::string optionalText(const std::optional<uint8_t>& value) { return value ? std::to_string(*value) : "<nil>"; }

// How a command reads in a log line.
std::string commandText(const orvex::IMessage* msg) {
  const auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  if (command == nullptr) return msg == nullptr ? "<nil>" : "&{unknown}";
  if (!command->Curtain) return fmt::format("&{{id:{} curtain:<nil>}}", command->SubID.ID);
  return fmt::format("&{{id:{} curtain:{{switch:{} percent:{}}}}}", command->SubID.ID,
                     optionalText(command->Curtain->Switch), optionalText(command->Curtain->Percent));
}

}  // namespace

Error DtSeries::SetURI(const std::string& uri) {
  // Only the number is kept; no other parameter of the URI is read.
  const std::optional<int64_t> number = product::ParseDeviceAddress(uri, kAddressRange);
  if (!number) return product::kAddrError;
  addr = static_cast<uint16_t>(*number);
  // Each successful call appends both reads again, so calling SetURI twice leaves four entries in
  // allQueryMsg.
  allQueryMsg.push_back(getQueryRemoteSwitchStatusCoilMsg());
  allQueryMsg.push_back(getQueryRemotePercentStatusCoilMsg());
  return Error();
}

Bytes DtSeries::frameHead() const {
  // The address goes high byte first; address 0x1234 gives 55 12 34.
  return {kStartByte, static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr & 0xFF)};
}

product::QueryMsg DtSeries::readQuery(uint8_t dataAddr) const {
  Bytes frame = frameHead();
  // The head is followed by function 01, the register and a trailing 0x01, before the CRC.
  frame.insert(frame.end(), {kFunctionRead, dataAddr, 0x01});
  std::string text = sealFrame(std::move(frame));
  // Kept on purpose: docs/compatibility.md#quirks (at debug, unlike the other drivers)
  log::Debugf("status str:%s", text);
  // The tag records which register the frame reads; UnPackToOrvex uses it to tell run state from
  // position.
  return {std::move(text), dataAddr == kRunStateAddr ? product::SharedTag<variableAddr, kRunStateAddr>()
                                                     : product::SharedTag<variableAddr, kPositionAddr>()};
}

product::QueryMsg DtSeries::getQueryRemoteSwitchStatusCoilMsg() const { return readQuery(kRunStateAddr); }

product::QueryMsg DtSeries::getQueryRemotePercentStatusCoilMsg() const { return readQuery(kPositionAddr); }

std::vector<product::QueryMsg> DtSeries::getQueryCMD(const orvex::IMessage* msg) const {
  // A null message is the poll, which sends the reads built in SetURI.
  if (msg == nullptr) return allQueryMsg;
  if (dynamic_cast<const orvex::IOTCtrl*>(msg) != nullptr) {
    // After a command, both registers are read again, built fresh rather than taken from
    // allQueryMsg.
    return {getQueryRemoteSwitchStatusCoilMsg(), getQueryRemotePercentStatusCoilMsg()};
  }
  log::Warnf("unknown msg");
  return {};
}

std::string DtSeries::PackFromOrvex(const orvex::IMessage* msg) {
  const auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  // A command is refused unless it has a curtain part with a switch or a percent. The empty string
  // makes SendCtrlMsg fail.
  if (command == nullptr || !command->Curtain || (!command->Curtain->Switch && !command->Curtain->Percent)) {
    log::Warnf("ctrl cmd is invalid");
    return {};
  }
  // A refusal in packSwitchCtrl also becomes the empty string.
  return packSwitchCtrl(&*command->Curtain).value_or("");
}

std::optional<std::string> DtSeries::packSwitchCtrl(const orvex::CurtainSwitchCtrl* ctrl) const {
  if (ctrl == nullptr) {
    log::Warnf("ctrl is nil");
    return std::nullopt;
  }
  Bytes frame = frameHead();
  frame.push_back(kFunctionCommand);
  // Switch 1 gives 55, the address bytes, 03 01 and the CRC.
  if (ctrl->Switch) {
    const std::optional<uint8_t> command = commandByte(*ctrl->Switch);
    if (!command) {
      log::Warnf("curtain ctrl cmd is invalid。cmd：%d", static_cast<int>(*ctrl->Switch));
      return std::nullopt;
    }
    frame.push_back(*command);
  } else if (ctrl->Percent) {
    // Kept on purpose: docs/compatibility.md#quirks (switch wins over percent)
    // The position goes to the motor as given; the motor judges its range.
    frame.insert(frame.end(), {kCommandPercent, *ctrl->Percent});
  } else {
    log::Warnf("ctrl cmd is invalid");
    return std::nullopt;
  }
  return sealFrame(std::move(frame));
}

adapter::runtime::Task<RetCode> DtSeries::SendCtrlMsg(uint16_t subId, product::MsgType type, const orvex::IMessage* msg,
                                                      const product::SendCmdMsgToThirdIotHandler& handler) {
  // Non-control messages fail before any frame is built.
  if (dynamic_cast<const orvex::IOTCtrl*>(msg) == nullptr) {
    log::Debugf("unknown ctrl type");
    co_return adapter::kRetFailed;
  }
  const std::string frame = PackFromOrvex(msg);
  if (frame.empty()) {
    log::Warnf("transfer dev ctrl msg failed。data:%s", commandText(msg));
    co_return adapter::kRetFailed;
  }
  // Waits only until the frame is queued, not for the motor to act.
  co_await handler(subId, frame, type);
  co_return adapter::kRetOK;
}

adapter::runtime::Task<RetCode> DtSeries::SendQueryMsg(uint16_t subId, product::MsgType type,
                                                       const orvex::IMessage* msg,
                                                       product::SendQueryMsgToThirdIotHandler handler) {
  // The reads for this message go to the follow-up series; the result is kRetOK whatever the
  // series does.
  co_await product::StartFollowUpQueries(getQueryCMD(msg), subId, type, std::move(handler));
  co_return adapter::kRetOK;
}

bool DtSeries::crcCheck(const Bytes& answer) const {
  // The address is read big-endian from bytes 1 and 2, as frameHead writes it.
  const uint16_t answerAddr = static_cast<uint16_t>(answer[1] << 8 | answer[2]);
  if (answerAddr != addr) {
    log::Warnf("dev addr of data:%d != dev addr of cur:%d", answerAddr, addr);
    return false;
  }
  // The last two bytes are the CRC, compared low byte first as sealFrame appends it. The caller
  // has already ensured at least 8 bytes.
  const std::size_t body = answer.size() - 2;
  const auto crc = product::getCRC(std::span<const uint8_t>(answer.data(), body));
  return answer[body] == crc[0] && answer[body + 1] == crc[1];
}

orvex::IMessagePtr DtSeries::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) {
  Bytes answer;
  // A frame that does not decode is refused.
  if (!adapter::utils::HexDecode(frame, answer)) {
    log::Warnf("decode failed");
    return nullptr;
  }
  if (answer.size() < kMinAnswerLength) {
    log::Warnf("recv invalid data, len:%d", answer.size());
    return nullptr;
  }
  // Kept on purpose: docs/compatibility.md#quirks (for any function byte but 01)
  if (answer[3] != kFunctionRead) {
    log::Warnf("read register failed. 功能码使用错误或写入数据有误");
    return nullptr;
  }
  // The function byte is checked before the address and the CRC.
  if (!crcCheck(answer)) {
    log::Warnf("crc check failed");
    return nullptr;
  }
  // The answer does not say which register it holds, so the tag of the query that was sent
  // decides; without a tag, nothing is reported.
  const auto* tag = product::ExtendAs<variableAddr>(query);
  if (tag == nullptr) return nullptr;
  if (tag->value == kPositionAddr) return processPercent(subId, answer);
  if (tag->value == kRunStateAddr) return processStatus(subId, answer);
  // A tag for any other register gives no status.
  return nullptr;
}

}  // namespace iot::device::dooya
