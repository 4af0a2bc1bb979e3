#include "iot/health/snapshot.h"

#include <fmt/format.h>

#include "adapter/lib/log/standard_error.h"
#include "adapter/lib/mqtt/publish_queue.h"

namespace iot::health {

size_t AdapterState::subDevicesOnline() const {
  size_t total = 0;
  for (const GatewayState& gateway : gateways) total += gateway.subDevicesOnline;
  return total;
}

size_t AdapterState::subDevicesOffline() const {
  size_t total = 0;
  for (const GatewayState& gateway : gateways) total += gateway.subDevicesOffline;
  return total;
}

AdapterState Snapshot(const device::service& devices, const adapter::mqtt::service& connections) {
  AdapterState state;
  if (const auto client = connections.find(device::ClientID())) {
    state.connected = client->connected();
    state.connections = client->connections();
    state.inboundBacklog = client->inbound().backlog();
    state.inboundDropped = client->inbound().dropped();
  }
  const adapter::mqtt::PublishQueue& queue = connections.queue();
  state.publishQueue = queue.size();
  state.publishDropped = queue.dropped();
  state.logLinesDropped = adapter::log::DroppedLines();
  state.gateways.reserve(devices.gateways().size());
  for (const auto& [id, block] : devices.gateways()) {
    GatewayState gateway{id};
    for (const auto& [subId, record] : *block->subSnapshot()) {
      if (!record) continue;
      ++(record->online ? gateway.subDevicesOnline : gateway.subDevicesOffline);
    }
    gateway.sendQueueFrames = block->sendQueueFrames();
    gateway.counts = block->counts();
    state.gateways.push_back(std::move(gateway));
  }
  return state;
}

std::string StatusLine(const AdapterState& state) {
  return fmt::format("{} the broker; {} gateways, {} sub-devices online, {} offline",
                     state.connected ? "connected to" : "not connected to", state.gateways.size(),
                     state.subDevicesOnline(), state.subDevicesOffline());
}

}  // namespace iot::health
