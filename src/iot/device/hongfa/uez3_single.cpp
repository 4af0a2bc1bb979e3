/*
 * Drives the Hongfa single-phase breaker through BreakerTemplate. A poll reads the switch-state
 * register and then the two-register power reading, and a switch command is one register write.
 * decode picks an answer's meaning from the variableAddr tag that its query carried. The power
 * registers hold the bits of a float kWh reading, which processPower turns into whole watt-hours.
 */
#include "iot/device/hongfa/uez3_single.h"

#include <bit>
#include <cmath>

#include "iot/device/hongfa/uez3_common.h"

namespace iot::device::hongfa {
namespace {

using namespace adapter::product;

constexpr uint16_t kSwitchStateRegister = 0x0007;
constexpr uint16_t kPowerRegister = 0x0018;
constexpr uint16_t kSwitchCommandRegister = 0x01D0;

// 2^64: the first value an unsigned 64-bit counter cannot hold.
constexpr double kCounterLimit = 18446744073709551616.0;

}  // namespace

// Uses the shared traits whose last flag is true, unlike the three-phase model.
UEZ3SINGLE::UEZ3SINGLE() : BreakerTemplate(kUEZ3Traits) {}

std::vector<QueryMsg> UEZ3SINGLE::buildPollQueries() const {
  // The status query comes first and the power query second.
  return {getQueryRemoteSwitchStatusCoilMsg(), getQueryPowerMsg()};
}

QueryMsg UEZ3SINGLE::getQueryRemoteSwitchStatusCoilMsg() const {
  return makeQuery("status str:%s", kReadInputRegisters, kSwitchStateRegister, 1,
                   SharedTag<variableAddr, kSwitchStateRegister>());
}

QueryMsg UEZ3SINGLE::getQueryPowerMsg() const {
  // The power reading spans two registers, 32 bits in all.
  return makeQuery("power str:%s", kReadInputRegisters, kPowerRegister, 2, SharedTag<variableAddr, kPowerRegister>());
}

std::optional<std::string> UEZ3SINGLE::packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const {
  const std::optional<bool> on = switchOn(ctrl);
  if (!on) return std::nullopt;
  // Writes 0x0001 to 0x01D0 for on and 0x0004 for off. No frame is built when switchOn gives
  // nothing.
  return buildRequest(addr, kWriteSingleRegister, kSwitchCommandRegister, *on ? kSwitchOnValue : kSwitchOffValue);
}

adapter::orvex::IMessagePtr UEZ3SINGLE::decode(uint16_t subId, const Bytes& answer, const QueryMsg* query) const {
  const auto* tag = ExtendAs<variableAddr>(query);
  // A query without a variableAddr tag yields no message.
  if (tag == nullptr) return nullptr;
  if (tag->value == kSwitchStateRegister) return decodeSwitchState(subId, answer);
  if (tag->value != kPowerRegister) return nullptr;
  const std::optional<uint32_t> bits = doubleRegisterValue(answer);
  if (!bits) return nullptr;
  // The 32 bits are reinterpreted as an IEEE float. For example, 0x40200000 is 2.5, which becomes
  // 2500.
  const std::optional<uint64_t> power = processPower(std::bit_cast<float>(*bits));
  return power ? powerStatus(subId, *power) : nullptr;
}

// Mended: docs/compatibility.md#mended (no power for a reading no counter can hold)
std::optional<uint64_t> processPower(float reading) {
  // Kept on purpose: docs/compatibility.md#quirks (floored, not rounded)
  const double scaled = std::floor(static_cast<double>(reading) * 1000.0);
  // The reading is floored, not rounded: 2.5 gives 2500, and -0.0004 floors to -1 and is refused.
  // NaN, infinities and values from 2^64 up are also refused, so the cast below always fits.
  if (!std::isfinite(scaled) || scaled < 0 || scaled >= kCounterLimit) return std::nullopt;
  return static_cast<uint64_t>(scaled);
}

}  // namespace iot::device::hongfa
