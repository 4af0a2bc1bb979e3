/*
 * Maps Imega switch registers onto a BreakerState: a status word, a two-register energy count, and
 * two command registers.
 */
#include "gateway-sim/imega_switch.h"

namespace gateway_sim {
namespace {

constexpr uint16_t kStatusRegister = 0x02B4;
constexpr uint16_t kOffBit = 0x0010;
constexpr uint16_t kEnergyRegister = 0x0011;  // and 0x0012: tens of watt hours
constexpr uint16_t kOnRegister = 0x0161;
constexpr uint16_t kOffRegister = 0x015F;
constexpr uint16_t kSwitchValue = 0x270F;

}  // namespace

std::optional<uint16_t> ImegaSwitch::readRegister(uint8_t function, uint16_t reg, TimePoint now) {
  if (function != modbus::kReadHoldingRegisters) return std::nullopt;
  if (reg == kStatusRegister) return state_.on() ? uint16_t{0} : kOffBit;
  if (reg == kEnergyRegister || reg == kEnergyRegister + 1) {
    // Energy is in tens of watt hours, truncated. For example, 12345 Wh is sent as 1234.
    return modbus::SplitU32(static_cast<uint32_t>(state_.wattHours(now) / 10))[reg - kEnergyRegister];
  }
  return std::nullopt;
}

bool ImegaSwitch::writeRegister(uint16_t reg, uint16_t value, TimePoint now) {
  // The value 0x270F is required for both registers; which register was written decides on or off.
  if (value != kSwitchValue || (reg != kOnRegister && reg != kOffRegister)) return false;
  state_.switchTo(reg == kOnRegister, now);
  return true;
}

}  // namespace gateway_sim
