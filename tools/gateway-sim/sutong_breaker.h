// Sutong STB1L125 breaker: its switch is coil 1 (read and written as a coil),
// its energy two input registers in tens of watt hours.
#pragma once

#include "gateway-sim/breaker_state.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class SutongBreaker : public ModbusSlave {
 public:
  SutongBreaker(uint8_t address, BreakerState state) : ModbusSlave(address), state_(std::move(state)) {}

  std::string describe(TimePoint now) override { return state_.describe(now); }

 protected:
  std::optional<bool> readCoil(uint16_t coil, TimePoint now) override;
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;
  bool writeCoil(uint16_t coil, uint16_t value, TimePoint now) override;

 private:
  BreakerState state_;
};

}  // namespace gateway_sim
