// One simulated field gateway: its configuration and the models of the
// sub-devices wired behind it, found by sub-device id.
#pragma once

#include <memory>
#include <unordered_map>

#include "gateway-sim/building.h"
#include "gateway-sim/device_model.h"

namespace gateway_sim {

struct SimDevice {
  const DeviceConfig* config;
  std::unique_ptr<DeviceModel> model;
};

class Gateway {
 public:
  Gateway(GatewayConfig config, TimePoint start);
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  const GatewayConfig& config() const { return config_; }
  // The modelled sub-device with this id, or nullptr (unknown id, or a
  // configured device without a model: its frames go unanswered).
  SimDevice* device(uint16_t id);
  size_t modelledDevices() const { return devices_.size(); }

 private:
  GatewayConfig config_;
  std::unordered_map<uint16_t, SimDevice> devices_;
};

}  // namespace gateway_sim
