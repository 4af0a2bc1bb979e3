// Delixi DDSU6606 energy meter speaking DL/T 645-2007: addressed by the BCD
// form of its serial number, answers "read data" for the active energy total
// with four BCD bytes of hundredths of a kWh, every data byte plus 0x33.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "gateway-sim/device_model.h"
#include "gateway-sim/energy_counter.h"

namespace gateway_sim {

using MeterAddress = std::array<uint8_t, 6>;

class DelixiMeter : public DeviceModel {
 public:
  DelixiMeter(MeterAddress address, EnergyCounter energy) : address_(address), energy_(energy) {}

  // The six address bytes of a serial number of at most 12 digits, least
  // significant pair first; nothing for any other text.
  static std::optional<MeterAddress> AddressFromSerial(std::string_view serial);

  std::optional<Answer> answer(const Bytes& frame, TimePoint now) override;
  // The meter takes no commands.
  bool apply(const Bytes&, TimePoint) override { return false; }
  // The check byte of DL/T 645 is the second to last; the last is the end mark.
  void corrupt(Bytes& answer) const override;
  std::string describe(TimePoint now) override;

 private:
  bool addressedToMe(const Bytes& frame, size_t start) const;
  Bytes readingAnswer(const Bytes& identifier, TimePoint now);

  MeterAddress address_;
  EnergyCounter energy_;
};

}  // namespace gateway_sim
