// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/maiduoqi/mqi_three_phase.h"

#include "adapter/lib/orvex/ctrl.h"
#include "iot/device/maiduoqi/variable_addr.h"

namespace iot::device::maiduoqi {
namespace {

using namespace adapter::product;

// Holding register polled for the switch state, and also the tag value that decode insists on.
constexpr uint16_t kSwitchStateRegister = 0x0008;
// Writing kCoilOn to coil 0xAB switches on and writing it to coil 0xAA switches off; the written
// value is the same either way.
constexpr uint16_t kSwitchOnCoil = 0x00AB;
constexpr uint16_t kSwitchOffCoil = 0x00AA;
constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kOnBit = 0x0001;

// A crcMinLength of 7 matches a one-register read answer: address, function, count, two data bytes
// and a 2-byte CRC.
constexpr BreakerTraits kTraits{
    .range = {1, 255, kAddrRangeWarning255, true},
    .answer =
        {
            .stopOnDecodeError = true,
            .minLength = 0,
            .exceptionCode = std::nullopt,
            .reportException = nullptr,
            .crcMinLength = 7,
            .logShortInCrcCheck = true,
            .addrWarning = "dev addr of data:%d != dev addr of cur:%d",
        },
    .preCheck = true,
};

}  // namespace

MqiThreePhase::MqiThreePhase() : BreakerTemplate(kTraits) {}

adapter::runtime::Task<adapter::RetCode> MqiThreePhase::SendCtrlMsg(uint16_t subId, MsgType type,
                                                                    const adapter::orvex::IMessage* msg,
                                                                    const SendCmdMsgToThirdIotHandler& handler) {
  // Kept on purpose: docs/compatibility.md#quirks
  if (dynamic_cast<const adapter::orvex::IOTPowerClean*>(msg) != nullptr) co_return adapter::kRetOK;
  // Every other message takes the shared BreakerTemplate control path.
  co_return co_await BreakerTemplate::SendCtrlMsg(subId, type, msg, handler);
}

// Each poll sends just the one switch-state read.
std::vector<QueryMsg> MqiThreePhase::buildPollQueries() const { return {getQueryRemoteSwitchStatusCoilMsg()}; }

QueryMsg MqiThreePhase::getQueryRemoteSwitchStatusCoilMsg() const {
  return makeQuery("status str:%s", kReadHoldingRegisters, kSwitchStateRegister, 1,
                   SharedTag<variableAddr, kSwitchStateRegister>());
}

std::optional<std::string> MqiThreePhase::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  // The chosen coil carries the direction; for example, off writes 0xFF00 to coil 0xAA.
  return buildRequest(addr, kWriteSingleCoil, *on ? kSwitchOnCoil : kSwitchOffCoil, kCoilOn);
}

adapter::orvex::IMessagePtr MqiThreePhase::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  const auto* tag = ExtendAs<variableAddr>(query);
  // Answers to queries without the switch-state tag are ignored, so only the read of register 8
  // can change the reported state.
  if (tag == nullptr || tag->value != kSwitchStateRegister) return nullptr;
  const std::optional<uint16_t> word = registerValue(answer);
  // Example: a word of 0x0003 has bit 0 set and reports 1, 0x0002 reports 0, and an unreadable
  // word reports nothing.
  return word ? switchStatus(subId, (*word & kOnBit) ? 1 : 0, true) : nullptr;
}

}  // namespace iot::device::maiduoqi
