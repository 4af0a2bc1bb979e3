/*
 * Maps one coil and two input registers onto the breaker state. The switch coil reads and writes
 * whether it is on, and the register pair reads the energy in tens of watt hours.
 */
#include "gateway-sim/sutong_breaker.h"

namespace gateway_sim {
namespace {

constexpr uint16_t kSwitchCoil = 0x0001;
constexpr uint16_t kBreakerEnergyRegister = 0x000E;  // and 0x000F

}  // namespace

std::optional<bool> SutongBreaker::readCoil(uint16_t coil, TimePoint) {
  if (coil != kSwitchCoil) return std::nullopt;
  return state_.on();
}

std::optional<uint16_t> SutongBreaker::readRegister(uint8_t function, uint16_t reg, TimePoint now) {
  if (function != modbus::kReadInputRegisters) return std::nullopt;
  if (reg != kBreakerEnergyRegister && reg != kBreakerEnergyRegister + 1) return std::nullopt;
  // Integer division drops the remainder, so 12345 Wh reads as 1234. The offset from 0x000E picks
  // which of SplitU32's two halves is returned.
  return modbus::SplitU32(static_cast<uint32_t>(state_.wattHours(now) / 10))[reg - kBreakerEnergyRegister];
}

bool SutongBreaker::writeCoil(uint16_t coil, uint16_t value, TimePoint now) {
  // Only kCoilOn and 0x0000 are accepted; any other value is refused and the state is left as it
  // was.
  if (coil != kSwitchCoil || (value != modbus::kCoilOn && value != 0x0000)) return false;
  state_.switchTo(value == modbus::kCoilOn, now);
  return true;
}

}  // namespace gateway_sim
