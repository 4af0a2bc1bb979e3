// What the adapter is doing now, read from its parts on the loop: the broker
// connection, the inbound backlog, the publish queue, the log and every
// gateway's block. The service manager's status line and the metrics are
// made from it; nothing is counted twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/service.h"
#include "iot/device/dcb.h"
#include "iot/device/service.h"

namespace iot::health {

struct GatewayState {
  std::string id;
  size_t subDevicesOnline = 0;
  size_t subDevicesOffline = 0;
  size_t sendQueueFrames = 0;
  device::dcb::Counts counts;
};

struct AdapterState {
  bool connected = false;
  uint64_t connections = 0;
  size_t inboundBacklog = 0;
  uint64_t inboundDropped = 0;
  size_t publishQueue = 0;
  uint64_t publishDropped = 0;
  uint64_t logLinesDropped = 0;
  std::vector<GatewayState> gateways;  // in gateway id order

  size_t subDevicesOnline() const;
  size_t subDevicesOffline() const;
};

// On the loop that runs `devices` and `connections` (whose queue the adapter
// publishes through).
AdapterState Snapshot(const device::service& devices, const adapter::mqtt::service& connections);

// One short line for `systemctl status`.
std::string StatusLine(const AdapterState& state);

}  // namespace iot::health
