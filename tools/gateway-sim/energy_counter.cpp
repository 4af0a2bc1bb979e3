/*
 * Integrates a constant load over time into a running kWh total, updated only when it is read or
 * switched.
 */
#include "gateway-sim/energy_counter.h"

namespace gateway_sim {

EnergyCounter::EnergyCounter(double kWh, double loadKW, TimePoint start, bool running)
    : kWh_(kWh), loadKW_(loadKW), last_(start), running_(running) {}

void EnergyCounter::advance(TimePoint now) {
  if (now <= last_) return;
  if (running_) {
    // For example, a 2 kW load for 90 s is 0.025 h, which adds 0.05 kWh.
    const std::chrono::duration<double, std::ratio<3600>> hours = now - last_;
    kWh_ += loadKW_ * hours.count();
  }
  last_ = now;
}

double EnergyCounter::read(TimePoint now) {
  advance(now);
  return kWh_;
}

void EnergyCounter::setRunning(bool running, TimePoint now) {
  // Advancing first charges the elapsed time under the old running state.
  advance(now);
  running_ = running;
}

}  // namespace gateway_sim
