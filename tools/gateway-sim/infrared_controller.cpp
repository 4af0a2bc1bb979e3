#include "gateway-sim/infrared_controller.h"

#include <fmt/format.h>

namespace gateway_sim {
namespace {

constexpr uint16_t kModeRegister = 0x0001;
// Mode 0 sits just below mode 1's register.
constexpr uint16_t kLowestModeRegister = InfraredController::kModeRegisterBase - 1;
constexpr uint16_t kHighestModeRegister = InfraredController::kModeRegisterBase + InfraredController::kHighestMode - 1;

}  // namespace

std::optional<Answer> InfraredController::answer(const Bytes& frame, TimePoint now) {
  // The mode is read with a quantity of zero; the controller answers its one
  // mode register all the same.
  auto request = modbus::ParseRequest(frame);
  if (request && request->address == address() && request->function == modbus::kReadHoldingRegisters &&
      request->first == kModeRegister && request->second <= 1) {
    return Answer{modbus::RegistersAnswer(address(), modbus::kReadHoldingRegisters, {mode_}), false};
  }
  return ModbusSlave::answer(frame, now);
}

bool InfraredController::writeRegister(uint16_t reg, uint16_t value, TimePoint) {
  if (value != 1 || reg < kLowestModeRegister || reg > kHighestModeRegister) return false;
  mode_ = static_cast<uint8_t>(reg - kModeRegisterBase + 1);
  return true;
}

std::string InfraredController::describe(TimePoint) { return fmt::format("mode {}", mode_); }

}  // namespace gateway_sim
