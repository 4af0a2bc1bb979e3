/*
 * Serves the registers of three Jiandarenke sensors. The water and smoke sensors report the fixed
 * flag they were built with. The temperature and humidity sensor steps two seeded bounded walks on
 * each beforeRead call.
 */
#include "gateway-sim/jiandarenke_sensors.h"

#include <fmt/format.h>

namespace gateway_sim {
namespace {

constexpr uint16_t kWaterRegister = 0x0000;
constexpr uint16_t kSmokeRegister = 0x0003;
constexpr uint16_t kHumidityRegister = 0x0000;
constexpr uint16_t kTemperatureRegister = 0x0001;

// An office: 30 % to 70 % relative humidity, 16 to 30 degrees Celsius.
constexpr int kHumidityMin = 300, kHumidityMax = 700;
constexpr int kTemperatureMin = 160, kTemperatureMax = 300;

}  // namespace

std::optional<uint16_t> WaterSensor::readRegister(uint8_t function, uint16_t reg, TimePoint) {
  if (function != modbus::kReadHoldingRegisters || reg != kWaterRegister) return std::nullopt;
  // The flag never changes after construction, so every read returns the same value.
  return leak_ ? 1 : 0;
}

std::optional<uint16_t> SmokeSensor::readRegister(uint8_t function, uint16_t reg, TimePoint) {
  if (function != modbus::kReadHoldingRegisters || reg != kSmokeRegister) return std::nullopt;
  return smoke_ ? 1 : 0;
}

TemperatureHumiditySensor::TemperatureHumiditySensor(uint8_t address, uint32_t seed)
    : ModbusSlave(address),
      rng_(seed),
      humidity_(kHumidityMin, kHumidityMax, 400 + static_cast<int>(seed % 200), 5),
      temperature_(kTemperatureMin, kTemperatureMax, 200 + static_cast<int>(seed % 50), 2) {}

// The humidity walk steps first, so both walks draw from the one generator in a fixed order.
void TemperatureHumiditySensor::beforeRead(TimePoint) {
  humidity_.step(rng_);
  temperature_.step(rng_);
}

std::optional<uint16_t> TemperatureHumiditySensor::readRegister(uint8_t function, uint16_t reg, TimePoint) {
  if (function != modbus::kReadHoldingRegisters) return std::nullopt;
  if (reg == kHumidityRegister) return static_cast<uint16_t>(humidity_.value());
  // Temperature is signed, so a negative value is sent as two's complement through int16_t.
  if (reg == kTemperatureRegister) return static_cast<uint16_t>(static_cast<int16_t>(temperature_.value()));
  return std::nullopt;
}

std::string TemperatureHumiditySensor::describe(TimePoint) {
  // Both values are stored in tenths and shown with one decimal place.
  return fmt::format("{:.1f} °C, {:.1f} %", temperature_.value() / 10.0, humidity_.value() / 10.0);
}

}  // namespace gateway_sim
