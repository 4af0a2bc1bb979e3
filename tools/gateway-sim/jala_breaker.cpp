/*
 * Simulates a Jala breaker over holding registers. Reads report the switch state and energy from a
 * BreakerState, and switching needs a prepare write that arms a command followed by a matching
 * switch write.
 */
#include "gateway-sim/jala_breaker.h"

#include <cmath>

namespace gateway_sim {
namespace {

constexpr uint16_t kStateRegister = 0x0010;
constexpr uint16_t kEnergyRegister = 0x002F;  // and 0x0030: tenths of a watt hour
constexpr uint16_t kPrepareRegister = 0x0080;
constexpr uint16_t kSwitchRegister = 0x0081;
constexpr uint8_t kPrepareMark = 0x55;
constexpr uint8_t kSwitchMark = 0xAA;
constexpr uint8_t kCommandOn = 1;
constexpr uint8_t kCommandOff = 2;

bool IsCommand(uint8_t command) { return command == kCommandOn || command == kCommandOff; }

}  // namespace

std::optional<uint16_t> JalaBreaker::readRegister(uint8_t function, uint16_t reg, TimePoint now) {
  if (function != modbus::kReadHoldingRegisters) return std::nullopt;
  // The state register reads 0 while the breaker is closed (on).
  if (reg == kStateRegister) return state_.on() ? 0x0000 : 0x0001;
  if (reg == kEnergyRegister || reg == kEnergyRegister + 1) {
    // Energy is in tenths of a watt hour, truncated. For example, 12.34 Wh is sent as 123.
    auto words = modbus::SplitU32(static_cast<uint32_t>(state_.wattHours(now) * 10));
    return words[reg - kEnergyRegister];
  }
  return std::nullopt;
}

bool JalaBreaker::writeRegister(uint16_t reg, uint16_t value, TimePoint now) {
  // The high byte carries the command and the low byte the mark. For example, 0x0155 written to
  // 0x80 arms switch-on, then 0x01AA written to 0x81 switches on.
  const uint8_t command = static_cast<uint8_t>(value >> 8);
  const uint8_t mark = static_cast<uint8_t>(value & 0xFF);
  if (!IsCommand(command)) return false;
  if (reg == kPrepareRegister && mark == kPrepareMark) {
    // A second prepare write replaces any command that was armed before.
    armedCommand_ = command;
    return true;
  }
  // A switch write whose command differs from the armed one is refused and leaves the arm in
  // place.
  if (reg == kSwitchRegister && mark == kSwitchMark && armedCommand_ == command) {
    // Clearing the arm means each prepare allows exactly one switch.
    armedCommand_ = 0;
    state_.switchTo(command == kCommandOn, now);
    return true;
  }
  return false;
}

std::string JalaBreaker::describe(TimePoint now) {
  std::string text = state_.describe(now);
  if (armedCommand_ != 0) text += armedCommand_ == kCommandOn ? ", switch-on armed" : ", switch-off armed";
  return text;
}

}  // namespace gateway_sim
