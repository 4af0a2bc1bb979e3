// Jiandarenke bus sensors: the DWR01 water sensor (register 0: 1 on a leak),
// the RsYG smoke sensor (register 3, bit 0: 1 on smoke) and the RsWS
// temperature and humidity sensor (registers 0 and 1: humidity and
// temperature in tenths, signed).
#pragma once

#include <random>

#include "gateway-sim/bounded_walk.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class WaterSensor : public ModbusSlave {
 public:
  explicit WaterSensor(uint8_t address, bool leak = false) : ModbusSlave(address), leak_(leak) {}
  std::string describe(TimePoint) override { return leak_ ? "leak" : "dry"; }

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;

 private:
  bool leak_;
};

class SmokeSensor : public ModbusSlave {
 public:
  explicit SmokeSensor(uint8_t address, bool smoke = false) : ModbusSlave(address), smoke_(smoke) {}
  std::string describe(TimePoint) override { return smoke_ ? "smoke" : "clear"; }

 protected:
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;

 private:
  bool smoke_;
};

class TemperatureHumiditySensor : public ModbusSlave {
 public:
  TemperatureHumiditySensor(uint8_t address, uint32_t seed);

  int humidityTenths() const { return humidity_.value(); }
  int temperatureTenths() const { return temperature_.value(); }
  std::string describe(TimePoint) override;

 protected:
  void beforeRead(TimePoint now) override;
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;

 private:
  std::minstd_rand rng_;
  BoundedWalk humidity_;
  BoundedWalk temperature_;
};

}  // namespace gateway_sim
