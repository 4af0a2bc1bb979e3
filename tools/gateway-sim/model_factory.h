// Makes the device model for a configured sub-device from its vendor and
// product ids and its URI, with a start state drawn from a seed so that a
// building looks the same on every run.
#pragma once

#include <cstdint>
#include <memory>

#include "gateway-sim/building.h"
#include "gateway-sim/device_model.h"

namespace gateway_sim {

// Nothing for a vendor/product pair without a model, or a URI whose address
// (or, for the DL/T 645 meter, serial number "sn") the device cannot have.
std::unique_ptr<DeviceModel> MakeDeviceModel(const DeviceConfig& config, uint32_t seed, TimePoint start);

}  // namespace gateway_sim
