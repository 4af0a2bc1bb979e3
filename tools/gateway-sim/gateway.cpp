#include "gateway-sim/gateway.h"

#include <functional>

#include "gateway-sim/model_factory.h"

namespace gateway_sim {
namespace {

// The same gateway and device get the same start state on every run.
uint32_t SeedOf(const std::string& gatewayId, uint16_t deviceId) {
  return static_cast<uint32_t>(std::hash<std::string>{}(gatewayId)*31 + deviceId);
}

}  // namespace

Gateway::Gateway(GatewayConfig config, TimePoint start) : config_(std::move(config)) {
  for (const auto& device : config_.devices) {
    auto model = MakeDeviceModel(device, SeedOf(config_.id, device.id), start);
    if (model) devices_.emplace(device.id, SimDevice{&device, std::move(model)});
  }
}

SimDevice* Gateway::device(uint16_t id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

}  // namespace gateway_sim
