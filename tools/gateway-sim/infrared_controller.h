// Jiandarenke RsKtcNo1Y1 infrared air-conditioner controller. Mode m is sent
// by writing 1 to register 0xB9 + m - 1; the controller echoes the write and
// afterwards reports the mode in register 1.
#pragma once

#include "gateway-sim/modbus_slave.h"

namespace gateway_sim {

class InfraredController : public ModbusSlave {
 public:
  static constexpr uint8_t kModeRegisterBase = 0xB9;  // register of mode 1
  static constexpr uint8_t kHighestMode = 23;

  explicit InfraredController(uint8_t address, uint8_t mode = 0) : ModbusSlave(address), mode_(mode) {}

  uint8_t mode() const { return mode_; }
  std::optional<Answer> answer(const Bytes& frame, TimePoint now) override;
  std::string describe(TimePoint) override;

 protected:
  bool writeRegister(uint16_t reg, uint16_t value, TimePoint now) override;

 private:
  uint8_t mode_;
};

}  // namespace gateway_sim
