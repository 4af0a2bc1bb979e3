/*
 * Both values are taken from the energy counter's reading at the time given.
 */
#include "gateway-sim/breaker_state.h"

#include <fmt/format.h>

#include <cmath>

namespace gateway_sim {

// Rounds down, so 12.3459 kWh gives 12345 Wh.
uint64_t BreakerState::wattHours(TimePoint now) { return static_cast<uint64_t>(std::floor(kWh(now) * 1000.0)); }

std::string BreakerState::describe(TimePoint now) {
  return fmt::format("{}, {:.3f} kWh", on() ? "on" : "off", kWh(now));
}

}  // namespace gateway_sim
