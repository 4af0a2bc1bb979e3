#include "iot/device/hongfa/uez3_three.h"

#include "iot/device/hongfa/uez3_common.h"

namespace iot::device::hongfa {
namespace {

using namespace adapter::product;

constexpr uint16_t kSwitchStateRegister = 0x003B;
constexpr uint16_t kSwitchCommandRegister = 0x0250;
constexpr uint16_t kSwitchOnValue = 0x0001;
constexpr uint16_t kSwitchOffValue = 0x0004;

}  // namespace

UEZ3THREE::UEZ3THREE() : BreakerTemplate(kUEZ3LateCheckTraits) {}

std::vector<QueryMsg> UEZ3THREE::buildPollQueries() const { return {getQueryRemoteSwitchStatusCoilMsg()}; }

QueryMsg UEZ3THREE::getQueryRemoteSwitchStatusCoilMsg() const {
  return makeQuery("status str:%s", kReadInputRegisters, kSwitchStateRegister, 1,
                   SharedTag<variableAddr, kSwitchStateRegister>());
}

std::optional<std::string> UEZ3THREE::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  return buildRequest(addr, kWriteSingleRegister, kSwitchCommandRegister, *on ? kSwitchOnValue : kSwitchOffValue);
}

adapter::orvex::IMessagePtr UEZ3THREE::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  const auto* tag = ExtendAs<variableAddr>(query);
  if (tag == nullptr || tag->value != kSwitchStateRegister) return nullptr;
  return decodeSwitchState(subId, answer);
}

}  // namespace iot::device::hongfa
