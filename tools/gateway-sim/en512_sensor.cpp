/*
 * Simulates an EN512 air-quality sensor. Each of its seven readings is a bounded random walk
 * seeded from the device seed, and every walk takes one step on each beforeRead call.
 */
#include "gateway-sim/en512_sensor.h"

#include <fmt/format.h>

namespace gateway_sim {
namespace {

std::array<BoundedWalk, EN512Sensor::kReadings> OfficeAir(uint32_t seed) {
  // The shift is 0 to 9 and offsets each walk's third argument. For example, seed 27 gives shift
  // 7, and CO2 gets 550 + 70 = 620.
  const int shift = static_cast<int>(seed % 10);
  return {
      BoundedWalk(400, 1200, 550 + 10 * shift, 15),  // co2, ppm
      BoundedWalk(0, 80, 20 + shift, 2),             // ch2o, ug/m3
      BoundedWalk(0, 600, 120 + 5 * shift, 10),      // tvoc, ug/m3
      BoundedWalk(2, 75, 15 + shift, 2),             // pm2.5, ug/m3
      BoundedWalk(5, 120, 30 + shift, 3),            // pm10, ug/m3
      BoundedWalk(160, 300, 220 + shift, 2),         // temperature, tenths of a degree
      BoundedWalk(300, 700, 450 + 5 * shift, 5),     // humidity, tenths of a percent
  };
}

}  // namespace

EN512Sensor::EN512Sensor(uint8_t address, uint32_t seed) : ModbusSlave(address), rng_(seed), walks_(OfficeAir(seed)) {}

std::array<int, EN512Sensor::kReadings> EN512Sensor::readings() const {
  std::array<int, kReadings> values{};
  // The values are copied without stepping the walks, so calling this does not advance the
  // readings.
  for (size_t i = 0; i < kReadings; ++i) values[i] = walks_[i].value();
  return values;
}

void EN512Sensor::beforeRead(TimePoint) {
  for (auto& walk : walks_) walk.step(rng_);
}

std::optional<uint16_t> EN512Sensor::readRegister(uint8_t function, uint16_t reg, TimePoint) {
  if (function != modbus::kReadHoldingRegisters || reg < kFirstRegister || reg >= kFirstRegister + kReadings) {
    return std::nullopt;
  }
  // Register 2 maps to index 0 and register 8 to index 6. Going through int16_t sends any negative
  // value as two's complement.
  return static_cast<uint16_t>(static_cast<int16_t>(walks_[reg - kFirstRegister].value()));
}

std::string EN512Sensor::describe(TimePoint) {
  auto v = readings();
  // Indices 3, 5 and 6 are PM2.5, temperature and humidity; the last two are tenths, so they are
  // divided by 10.
  return fmt::format("co2 {} ppm, pm2.5 {}, {:.1f} °C, {:.1f} %", v[0], v[3], v[5] / 10.0, v[6] / 10.0);
}

}  // namespace gateway_sim
