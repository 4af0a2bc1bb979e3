// EN512 air-quality sensor: seven holding registers from register 2 with
// CO2, formaldehyde, TVOC, PM2.5, PM10, temperature and humidity (the last
// two in tenths), each drifting within the range of an occupied office.
#pragma once

#include <array>
#include <random>

#include "gateway-sim/bounded_walk.h"
#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class EN512Sensor : public ModbusSlave {
 public:
  static constexpr uint16_t kFirstRegister = 0x0002;
  static constexpr size_t kReadings = 7;

  EN512Sensor(uint8_t address, uint32_t seed);

  // In register order: co2, ch2o, tvoc, pm2dot5, pm10, temperature, humidity.
  std::array<int, kReadings> readings() const;
  std::string describe(TimePoint now) override;

 protected:
  void beforeRead(TimePoint now) override;
  std::optional<uint16_t> readRegister(uint8_t function, uint16_t reg, TimePoint now) override;

 private:
  std::minstd_rand rng_;
  std::array<BoundedWalk, kReadings> walks_;
};

}  // namespace gateway_sim
