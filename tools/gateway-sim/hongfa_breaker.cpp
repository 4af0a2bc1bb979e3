/*
 * Maps Modbus registers of Hongfa breakers onto a shared BreakerState. The register addresses
 * depend on the phase count, and only the single-phase model exposes energy.
 */
#include "gateway-sim/hongfa_breaker.h"

#include <bit>

namespace gateway_sim {
namespace {

constexpr uint16_t kSingleStateRegister = 0x0007;
constexpr uint16_t kSingleEnergyRegister = 0x0018;  // and 0x0019
constexpr uint16_t kSingleCommandRegister = 0x01D0;
constexpr uint16_t kThreeStateRegister = 0x003B;
constexpr uint16_t kThreeCommandRegister = 0x0250;

}  // namespace

HongfaBreaker::HongfaBreaker(uint8_t address, Phases phases, BreakerState state)
    : ModbusSlave(address), phases_(phases), state_(std::move(state)) {}

uint32_t HongfaBreaker::energyBits(TimePoint now) {
  // For example, 1.0 kWh becomes the float bits 0x3F800000. Register 0x18 then reads 0x3F80 and
  // register 0x19 reads 0x0000.
  return std::bit_cast<uint32_t>(static_cast<float>(state_.kWh(now)));
}

std::optional<uint16_t> HongfaBreaker::readRegister(uint8_t function, uint16_t reg, TimePoint now) {
  // Only input-register reads are served; holding reads get no answer.
  if (function != modbus::kReadInputRegisters) return std::nullopt;
  const bool single = phases_ == Phases::Single;
  if (reg == (single ? kSingleStateRegister : kThreeStateRegister)) return state_.on() ? kStateOn : kStateOff;
  if (single && reg == kSingleEnergyRegister) return static_cast<uint16_t>(energyBits(now) >> 16);
  if (single && reg == kSingleEnergyRegister + 1) return static_cast<uint16_t>(energyBits(now) & 0xFFFF);
  return std::nullopt;
}

bool HongfaBreaker::writeRegister(uint16_t reg, uint16_t value, TimePoint now) {
  if (reg != (phases_ == Phases::Single ? kSingleCommandRegister : kThreeCommandRegister)) return false;
  // Any value other than 1 or 4, or any other register, is refused and leaves the state as it was.
  if (value != kCommandOn && value != kCommandOff) return false;
  state_.switchTo(value == kCommandOn, now);
  return true;
}

}  // namespace gateway_sim
