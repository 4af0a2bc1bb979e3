/*
 * Drives the Hongfa three-phase breaker through BreakerTemplate. A poll reads only state register
 * 0x003B, and a switch command writes the shared on or off value to 0x0250. decode accepts only
 * answers to the state query.
 */
#include "iot/device/hongfa/uez3_three.h"

#include "iot/device/hongfa/uez3_common.h"

namespace iot::device::hongfa {
namespace {

using namespace adapter::product;

constexpr uint16_t kThreePhaseStateRegister = 0x003B;
constexpr uint16_t kThreePhaseCommandRegister = 0x0250;

}  // namespace

// The late-check traits turn the template's early command check off, so a bad command is caught
// only when packSwitchCtrl returns nothing.
UEZ3THREE::UEZ3THREE() : BreakerTemplate(kUEZ3LateCheckTraits) {}

std::vector<QueryMsg> UEZ3THREE::buildPollQueries() const { return {getQueryRemoteSwitchStatusCoilMsg()}; }

QueryMsg UEZ3THREE::getQueryRemoteSwitchStatusCoilMsg() const {
  return makeQuery("status str:%s", kReadInputRegisters, kThreePhaseStateRegister, 1,
                   SharedTag<variableAddr, kThreePhaseStateRegister>());
}

std::optional<std::string> UEZ3THREE::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  return buildRequest(addr, kWriteSingleRegister, kThreePhaseCommandRegister, *on ? kSwitchOnValue : kSwitchOffValue);
}

adapter::orvex::IMessagePtr UEZ3THREE::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  const auto* tag = ExtendAs<variableAddr>(query);
  // An answer to any other tag, or to an untagged query, yields no message.
  if (tag == nullptr || tag->value != kThreePhaseStateRegister) return nullptr;
  return decodeSwitchState(subId, answer);
}

}  // namespace iot::device::hongfa
