/*
 * Drives an infrared air-conditioner controller. SendCtrlMsg does not transmit: it packs a
 * write-single-register frame for the requested mode and keeps it in lastSendCtrlMsg. The next
 * GetQueryCMD takes that frame once and hands it out as the query, so SendQueryMsg sends it
 * through the follow-up path; with nothing kept, a read of the mode register goes out instead.
 * UnPackToOrvex turns either answer into an infrared emitter status, updating modeID from a write
 * echo and otherwise reporting the last mode it knows.
 */
#include "iot/device/jiandarenke/rs_ktc_no1_y1.h"

#include <memory>
#include <utility>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/address.h"
#include "adapter/lib/product/follow_up.h"
#include "adapter/lib/product/modbus_frame.h"

namespace iot::device::jiandarenke {
namespace log = adapter::log;

namespace {

constexpr uint16_t kModeReadRegister = 0x0001;
// Kept on purpose: docs/compatibility.md#quirks
constexpr uint16_t kModeReadQuantity = 0x0000;  // the controller expects zero here
constexpr uint16_t kModeOn = 0x0001;

// Addresses outside 1..128 make SetURI return kAddrError.
const product::AddressRange kAddressRange{1, 128, "set addr:%s is invalid, must be in [1-128]", false};

}  // namespace

Error RsKtcNo1Y1::SetURI(const std::string& uri) {
  const std::optional<int64_t> number = product::ParseDeviceAddress(uri, kAddressRange);
  if (!number) return product::kAddrError;
  addr = static_cast<uint8_t>(*number);
  return Error();
}

adapter::runtime::Task<RetCode> RsKtcNo1Y1::SendCtrlMsg(uint16_t, product::MsgType, const orvex::IMessage* msg,
                                                        const product::SendCmdMsgToThirdIotHandler&) {
  const auto* command = dynamic_cast<const orvex::IOTCtrl*>(msg);
  if (command == nullptr) {
    log::Debugf("unknown ctrl msg.");
    co_return adapter::kRetOK;
  }
  const auto& infrared = command->InfraredEmitterCtrl;
  // Modes above kMaxModeID (23) are refused; like a message that is not a control, this still
  // returns kRetOK.
  if (!infrared || !infrared->ModeID || *infrared->ModeID > kMaxModeID) {
    log::Debugf("invalid control.");
    co_return adapter::kRetOK;
  }
  // A later command overwrites a kept frame that no query has taken yet.
  if (std::optional<std::string> frame = packCtrl(&*infrared)) lastSendCtrlMsg = std::move(*frame);
  co_return adapter::kRetOK;
}

std::optional<std::string> RsKtcNo1Y1::packCtrl(const orvex::InfraredEmitterCtrl* ctrl) const {
  if (ctrl == nullptr || !ctrl->ModeID) {
    log::Warnf("ctrl is nil");
    return std::nullopt;
  }
  // Worked example: mode 3 gives register 185 + 3 - 1 = 187, and mode 23 gives 207, which still
  // fits in uint8_t.
  const uint8_t reg = static_cast<uint8_t>(modeRegisterBase + *ctrl->ModeID - 1);
  return product::buildRequest(addr, product::kWriteSingleRegister, reg, kModeOn);
}

std::string RsKtcNo1Y1::takeLastSendCtrlMsg() { return std::exchange(lastSendCtrlMsg, std::string()); }

std::vector<product::QueryMsg> RsKtcNo1Y1::GetQueryCMD(const orvex::IMessage*) {
  std::string kept = takeLastSendCtrlMsg();
  // Taking the kept frame sends it exactly once; the following call falls back to the mode read.
  if (!kept.empty()) return {{std::move(kept), product::SharedTag<modeQuery, kModeQueryTag>()}};
  return {getQueryElecPowerCMD()};
}

product::QueryMsg RsKtcNo1Y1::getQueryElecPowerCMD() const {
  return {product::buildRequest(addr, product::kReadHoldingRegisters, kModeReadRegister, kModeReadQuantity),
          product::SharedTag<modeQuery, kModeQueryTag>()};
}

adapter::runtime::Task<RetCode> RsKtcNo1Y1::SendQueryMsg(uint16_t subId, product::MsgType type,
                                                         const orvex::IMessage* msg,
                                                         product::SendQueryMsgToThirdIotHandler handler) {
  co_await product::StartFollowUpQueries(GetQueryCMD(msg), subId, type, std::move(handler));
  co_return adapter::kRetOK;
}

orvex::IMessagePtr RsKtcNo1Y1::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  Bytes answer;
  if (!adapter::utils::HexDecode(frame, answer)) log::Warnf("decode failed");
  // Mended: docs/compatibility.md#mended (too short: refused)
  // A read answer reports the mode as it stands; any other answer carries
  // the mode's register in byte 3. Too short to hold that byte: no report.
  const bool readAnswer = answer.size() >= 2 && answer[1] == product::kReadHoldingRegisters;
  // Example: a 3-byte write answer is refused, while a 2-byte read answer is accepted and reports
  // the stored mode.
  if (answer.size() < 2 || (!readAnswer && answer.size() < 4)) {
    log::Warnf("recv invalid data, len:%d", answer.size());
    return nullptr;
  }
  // Kept on purpose: docs/compatibility.md#quirks (no address or CRC check)
  if (!readAnswer) modeID = static_cast<uint8_t>(answer[3] - modeRegisterBase + 1);
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->InfraredEmitterStatus = orvex::InfraredEmitterStatus{modeID};
  return status;
}

}  // namespace iot::device::jiandarenke
