// Hongfa UEZ3 remote-controlled breakers. The single-phase model keeps its
// energy as an IEEE-754 float of kWh in two input registers; the three-phase
// model only shows its switch state.
#pragma once

#include "gateway-sim/breaker_state.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class HongfaBreaker : public ModbusSlave {
 public:
  enum class Phases { Single, Three };

  HongfaBreaker(uint8_t address, Phases phases, BreakerState state);

  std::string describe(TimePoint now) override { return state_.describe(now); }

  // Register values of the switch state (low byte: 1 on, 0 off, both remote).
  static constexpr uint16_t kStateOn = 0x0001;
  static constexpr uint16_t kStateOff = 0x0000;
  // Values of the switch command register.
  static constexpr uint16_t kCommandOn = 0x0001;
  static constexpr uint16_t kCommandOff = 0x0004;

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;
  bool writeRegister(uint16_t reg, uint16_t value, TimePoint now) override;

 private:
  uint32_t energyBits(TimePoint now);

  Phases phases_;
  BreakerState state_;
};

}  // namespace gateway_sim
