// A generated building for load: N gateways with M sub-devices each, either
// a mix of the device types polled with a single query or one given type.
#pragma once

#include <optional>
#include <string_view>

#include "gateway-sim/building.h"

namespace gateway_sim {

struct FleetSize {
  unsigned gateways = 0;
  unsigned devices = 0;  // per gateway
};

inline constexpr unsigned kMaxFleetGateways = 10000;
inline constexpr unsigned kMaxFleetDevices = 1000;

// "NxM" with 1 <= N <= 10000 and 1 <= M <= 1000; nothing otherwise.
std::optional<FleetSize> ParseFleetSize(std::string_view text);

// Appends the fleet's gateways ("fleet0001", ...) to the building. An empty
// type name gives the mix; an unknown one is an error.
adapter::Error AddFleet(FleetSize size, std::string_view typeName, Building& building);

}  // namespace gateway_sim
