// Qicheng DTSU6866 energy meter: the energy counter in hundredths of a kWh
// as one 32-bit number in holding registers 0 and 1, high register first.
#pragma once

#include "gateway-sim/energy_counter.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class QichengMeter : public ModbusSlave {
 public:
  QichengMeter(uint8_t address, EnergyCounter energy) : ModbusSlave(address), energy_(energy) {}

  std::string describe(TimePoint now) override;

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;

 private:
  EnergyCounter energy_;
};

}  // namespace gateway_sim
