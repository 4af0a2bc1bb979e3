// Dooya DT curtain motor on its own frame format: 0x55, a 16-bit address,
// a function (0x01 read, 0x03 command), data, CRC-16/MODBUS low byte first.
// The position is how far the curtain is open, in percent; the motor travels
// at a fixed speed toward its target, so polls after a command see it move.
#pragma once

#include <cstdint>
#include <optional>

#include "gateway-sim/device_model.h"

namespace gateway_sim {

class DooyaCurtain : public DeviceModel {
 public:
  static constexpr double kPercentPerSecond = 10.0;
  // Run-state values of the motor.
  static constexpr uint8_t kStopped = 0;
  static constexpr uint8_t kOpening = 1;
  static constexpr uint8_t kClosing = 2;

  DooyaCurtain(uint16_t address, int position, TimePoint start);

  std::optional<Answer> answer(const Bytes& frame, TimePoint now) override;
  bool apply(const Bytes& frame, TimePoint now) override;
  std::string describe(TimePoint now) override;

  int position(TimePoint now);
  uint8_t runState(TimePoint now);

 private:
  bool forMe(const Bytes& frame) const;
  void advance(TimePoint now);
  std::optional<uint8_t> readValue(uint8_t dataAddress, TimePoint now);

  uint16_t address_;
  double position_;
  int target_;
  TimePoint last_;
};

}  // namespace gateway_sim
