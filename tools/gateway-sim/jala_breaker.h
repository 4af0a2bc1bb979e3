// Jala JLIB563 breaker. Switching takes two writes: a preparing write that
// arms a command, then the switching write of the same command; a switching
// write without its preparing write is refused.
#pragma once

#include "gateway-sim/breaker_state.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class JalaBreaker : public ModbusSlave {
 public:
  JalaBreaker(uint8_t address, BreakerState state) : ModbusSlave(address), state_(std::move(state)) {}

  std::string describe(TimePoint now) override;

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;
  bool writeRegister(uint16_t reg, uint16_t value, TimePoint now) override;

 private:
  BreakerState state_;
  uint8_t armedCommand_ = 0;  // 1 on, 2 off, 0 none
};

}  // namespace gateway_sim
