// Imega Elves9M switch: on and off are the same value written to two
// different registers; bit 4 of its status word is set while it is off.
#pragma once

#include "gateway-sim/breaker_state.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class ImegaSwitch : public ModbusSlave {
 public:
  ImegaSwitch(uint8_t address, BreakerState state) : ModbusSlave(address), state_(std::move(state)) {}

  std::string describe(TimePoint now) override { return state_.describe(now); }

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;
  bool writeRegister(uint16_t reg, uint16_t value, TimePoint now) override;

 private:
  BreakerState state_;
};

}  // namespace gateway_sim
