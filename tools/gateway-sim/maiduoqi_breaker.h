// Maiduoqi three-phase breaker: switched by writing "coil on" to one of two
// coils (one closes, one opens); bit 0 of a holding register is its state.
#pragma once

#include "gateway-sim/breaker_state.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class MaiduoqiBreaker : public ModbusSlave {
 public:
  MaiduoqiBreaker(uint8_t address, BreakerState state) : ModbusSlave(address), state_(std::move(state)) {}

  std::string describe(TimePoint now) override { return state_.describe(now); }

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;
  bool writeCoil(uint16_t coil, uint16_t value, TimePoint now) override;

 private:
  BreakerState state_;
};

}  // namespace gateway_sim
