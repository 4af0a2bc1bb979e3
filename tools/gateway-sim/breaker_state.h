// What every simulated breaker holds: its switch position and the energy its
// load has drawn, which only grows while the breaker is on.
#pragma once

#include <cstdint>
#include <string>

#include "gateway-sim/energy_counter.h"

namespace gateway_sim {

class BreakerState {
 public:
  BreakerState(bool on, double kWh, double loadKW, TimePoint start) : energy_(kWh, loadKW, start, on) {}

  bool on() const { return energy_.running(); }
  void switchTo(bool on, TimePoint now) { energy_.setRunning(on, now); }
  double kWh(TimePoint now) { return energy_.read(now); }
  // The energy in watt hours, rounded down.
  uint64_t wattHours(TimePoint now);

  // "on, 12.345 kWh" or "off, 12.345 kWh".
  std::string describe(TimePoint now);

 private:
  EnergyCounter energy_;
};

}  // namespace gateway_sim
