#include "gateway-sim/qicheng_meter.h"

#include <fmt/format.h>

#include <cmath>

namespace gateway_sim {
namespace {

constexpr uint16_t kMeterEnergyRegister = 0x0000;  // and 0x0001

}  // namespace

std::optional<uint16_t> QichengMeter::readRegister(uint8_t function, uint16_t reg, TimePoint now) {
  if (function != modbus::kReadHoldingRegisters) return std::nullopt;
  if (reg != kMeterEnergyRegister && reg != kMeterEnergyRegister + 1) return std::nullopt;
  // The counter wraps at 32 bits like the meter's own register.
  const auto hundredths = static_cast<uint32_t>(std::llround(energy_.read(now) * 100.0) & 0xFFFFFFFF);
  return modbus::SplitU32(hundredths)[reg - kMeterEnergyRegister];
}

std::string QichengMeter::describe(TimePoint now) { return fmt::format("{:.2f} kWh", energy_.read(now)); }

}  // namespace gateway_sim
