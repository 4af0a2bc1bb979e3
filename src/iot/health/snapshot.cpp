/*
 * Gathers the adapter's current figures into an AdapterState value. ConnectionState reads the
 * broker client, the publish queue and the dropped log lines. ReadGateway counts one block's
 * sub-devices by state and copies its queue size and counts. Snapshot reads every gateway at once,
 * while SnapshotInTurns first copies the registry's entries, then yields after every
 * kGatewaysPerTurn gateways. StatusLine turns a state into one line.
 */
#include "iot/health/snapshot.h"

#include <fmt/format.h>

#include "adapter/lib/log/standard_error.h"
#include "adapter/lib/mqtt/publish_queue.h"

namespace iot::health {

// Sums over the gateways; it is zero when there are none.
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

namespace {

AdapterState ConnectionState(const adapter::mqtt::service& connections) {
  AdapterState state;
  // Without a client for the adapter's id, `connected` stays false and the four client figures
  // stay zero. The queue and log figures are read regardless.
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
  return state;
}

GatewayState ReadGateway(const std::string& id, const device::dcb& block) {
  GatewayState gateway;
  gateway.id = id;
  for (const auto& [subId, record] : *block.subSnapshot()) {
    // A null record counts as neither online nor offline.
    if (!record) continue;
    // The conditional chooses which counter to increment, by reference.
    ++(record->online ? gateway.subDevicesOnline : gateway.subDevicesOffline);
  }
  gateway.sendQueueFrames = block.sendQueueFrames();
  gateway.counts = block.counts();
  return gateway;
}

}  // namespace

AdapterState Snapshot(const device::service& devices, const adapter::mqtt::service& connections) {
  AdapterState state = ConnectionState(connections);
  state.gateways.reserve(devices.gateways().size());
  for (const auto& [id, block] : devices.gateways()) state.gateways.push_back(ReadGateway(id, *block));
  return state;
}

adapter::runtime::Task<AdapterState> SnapshotInTurns(std::shared_ptr<const device::service> devices,
                                                     const adapter::mqtt::service& connections) {
  AdapterState state = ConnectionState(connections);
  // The blocks are kept by their pointers: the registry may change between turns.
  std::vector<std::pair<std::string, std::shared_ptr<device::dcb>>> blocks(devices->gateways().begin(),
                                                                           devices->gateways().end());
  state.gateways.reserve(blocks.size());
  for (const auto& [id, block] : blocks) {
    state.gateways.push_back(ReadGateway(id, *block));
    // `state` already holds the gateways read so far, so the yield happens after the 500th, 1000th
    // and so on.
    if (state.gateways.size() % kGatewaysPerTurn == 0) co_await adapter::runtime::Yield();
  }
  co_return state;
}

// For example: "connected to the broker; 2 gateways, 5 sub-devices online, 1 offline".
std::string StatusLine(const AdapterState& state) {
  return fmt::format("{} the broker; {} gateways, {} sub-devices online, {} offline",
                     state.connected ? "connected to" : "not connected to", state.gateways.size(),
                     state.subDevicesOnline(), state.subDevicesOffline());
}

}  // namespace iot::health
