// An energy register that counts up with time while its load runs, the way
// a meter or a metering breaker does between two polls.
#pragma once

#include "gateway-sim/device_model.h"

namespace gateway_sim {

class EnergyCounter {
 public:
  EnergyCounter(double kWh, double loadKW, TimePoint start, bool running = true);

  // The reading in kWh at `now`; never goes down, also if `now` does.
  double read(TimePoint now);
  void setRunning(bool running, TimePoint now);
  bool running() const { return running_; }

 private:
  void advance(TimePoint now);

  double kWh_;
  double loadKW_;
  TimePoint last_;
  bool running_;
};

}  // namespace gateway_sim
