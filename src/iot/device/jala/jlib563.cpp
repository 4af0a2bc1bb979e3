// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/jala/jlib563.h"

#include <cmath>

#include "adapter/lib/log/log.h"
#include "adapter/lib/product/follow_up.h"
#include "iot/device/jala/err_code.h"
#include "iot/device/jala/variable_addr.h"

namespace iot::device::jala {
namespace {

using namespace adapter::product;

// The state and power registers are read as holding registers. The two command registers are
// written in turn for each switch command.
constexpr uint16_t kSwitchStateRegister = 0x0010;
constexpr uint16_t kPowerRegister = 0x002F;
constexpr uint16_t kPrepareRegister = 0x0080;
constexpr uint16_t kSwitchRegister = 0x0081;
// The command sits in the high byte; the low byte tells the two writes apart.
constexpr uint16_t kOnCommand = 0x0100;
constexpr uint16_t kOffCommand = 0x0200;
// The marks are ORed into the low byte. On gives 0x0155 for the preparing write and 0x01AA for the
// switching write; off gives 0x0255 and 0x02AA.
constexpr uint16_t kPrepareMark = 0x0055;
constexpr uint16_t kSwitchMark = 0x00AA;

// This is the read-holding-registers function 0x03 with the exception bit 0x80 set.
constexpr uint8_t kReadHoldingRegistersRefused = 0x83;
// The exception code follows the address and function bytes.
constexpr std::size_t kErrCodeOffset = 2;

void reportRefusedRead(const Bytes& answer) {
  // errCodeText gives an empty text for a code of 11 or more, so such a refusal logs an empty
  // errCode.
  adapter::log::Warnf("read register failed. errCode:%s", std::string(errCodeText(answer[kErrCodeOffset])));
}

// preCheck is true, so the template checks commands early, as the UEZ3SINGLE traits do.
constexpr BreakerTraits kTraits{
    .range = {1, 255, kAddrRangeWarning255, true},
    .answer =
        {
            .stopOnDecodeError = false,
            .minLength = 5,
            .exceptionCode = kReadHoldingRegistersRefused,
            .reportException = reportRefusedRead,
            .crcMinLength = 3,
            .logShortInCrcCheck = false,
            .addrWarning = "dev addr of data:%d != dev addr of cur:%d",
        },
    .preCheck = true,
};

}  // namespace

JLIB563::JLIB563() : BreakerTemplate(kTraits) {}

std::vector<QueryMsg> JLIB563::buildPollQueries() const {
  // The status query comes first and the power query second.
  return {getQueryRemoteSwitchStatusCoilMsg(), getQueryPowerMsg()};
}

QueryMsg JLIB563::getQueryRemoteSwitchStatusCoilMsg() const {
  return makeQuery("status str:%s", kReadHoldingRegisters, kSwitchStateRegister, 1,
                   SharedTag<variableAddr, kSwitchStateRegister>());
}

QueryMsg JLIB563::getQueryPowerMsg() const {
  // The power value spans two registers.
  return makeQuery("power str:%s", kReadHoldingRegisters, kPowerRegister, 2, SharedTag<variableAddr, kPowerRegister>());
}

std::optional<std::string> JLIB563::packSwitchPreCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  // For example, an on command becomes the frame that writes 0x0155 to register 0x0080.
  return buildRequest(addr, kWriteSingleRegister, kPrepareRegister, (*on ? kOnCommand : kOffCommand) | kPrepareMark);
}

std::optional<std::string> JLIB563::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  return buildRequest(addr, kWriteSingleRegister, kSwitchRegister, (*on ? kOnCommand : kOffCommand) | kSwitchMark);
}

adapter::runtime::Task<adapter::RetCode> JLIB563::ctrl(uint16_t subId, MsgType type,
                                                       const adapter::orvex::IOTCtrl& command,
                                                       const SendCmdMsgToThirdIotHandler& handler) const {
  // A command without an SPAirSwitch block is passed on as nullptr. Whatever packSwitchPreCtrl
  // then returns decides whether anything is sent.
  const auto* request = command.SPAirSwitch ? &*command.SPAirSwitch : nullptr;
  const std::optional<std::string> prepare = packSwitchPreCtrl(request);
  if (!prepare) co_return adapter::kRetFailed;
  // The handler's result is not inspected, so the switching write follows whatever the preparing
  // write returned.
  co_await handler(subId, *prepare, type);
  // Kept on purpose: docs/compatibility.md#quirks (no message is handled meanwhile)
  // The breaker needs this pause between the preparing and the switching write.
  co_await adapter::runtime::Sleep(kSwitchWriteGap);
  // The switching frame is built from the same request. If it cannot be built, only the preparing
  // write has gone out and kRetFailed is returned.
  const std::optional<std::string> frame = packSwitchCtrl(request);
  if (!frame) co_return adapter::kRetFailed;
  co_await handler(subId, *frame, type);
  co_return adapter::kRetOK;
}

adapter::orvex::IMessagePtr JLIB563::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  const auto* tag = ExtendAs<variableAddr>(query);
  if (tag == nullptr) return nullptr;
  // This mapping is the reverse of the Hongfa one. Low byte 0 reports state 1, any other low byte
  // reports state 0, and the last argument is always true here.
  if (tag->value == kSwitchStateRegister) {
    const std::optional<uint16_t> value = registerValue(answer);
    if (!value) return nullptr;
    // Kept on purpose: docs/compatibility.md#quirks (0 reads as on)
    return switchStatus(subId, (*value & 0xFF) == 0 ? 1 : 0, true);
  }
  if (tag->value == kPowerRegister) {
    const std::optional<uint32_t> tenths = doubleRegisterValue(answer);
    if (!tenths) return nullptr;
    // The register holds tenths, rounded to the nearest whole with halves away from zero. For
    // example, 12345 gives 1234.5, which rounds to 1235.
    return powerStatus(subId, static_cast<uint64_t>(std::round(*tenths / 10.0)));
  }
  // A query tagged with any other register yields no message.
  return nullptr;
}

}  // namespace iot::device::jala
