/*
 * Exposes the breaker over Modbus as a one-register status read and two write-only coils, all
 * backed by a single BreakerState.
 */
#include "gateway-sim/maiduoqi_breaker.h"

namespace gateway_sim {
namespace {

constexpr uint16_t kStatusRegister = 0x0008;
constexpr uint16_t kOnCoil = 0x00AB;
constexpr uint16_t kOffCoil = 0x00AA;

}  // namespace

std::optional<uint16_t> MaiduoqiBreaker::readRegister(uint8_t function, uint16_t reg, TimePoint) {
  if (function != modbus::kReadHoldingRegisters || reg != kStatusRegister) return std::nullopt;
  return state_.on() ? 0x0001 : 0x0000;
}

bool MaiduoqiBreaker::writeCoil(uint16_t coil, uint16_t value, TimePoint now) {
  // Only the on value is accepted, and the coil alone picks the direction: the on value written to
  // kOffCoil opens the breaker.
  if (value != modbus::kCoilOn || (coil != kOnCoil && coil != kOffCoil)) return false;
  state_.switchTo(coil == kOnCoil, now);
  return true;
}

}  // namespace gateway_sim
