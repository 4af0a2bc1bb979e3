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
#include "adapter/lib/runtime/task.h"
#include "iot/device/dcb.h"
#include "iot/device/service.h"

namespace iot::health {

// Gateways read (for a snapshot) or written (for the metrics page) in one
// turn of the loop: well under a millisecond's work each.
inline constexpr size_t kGatewaysPerTurn = 500;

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
// The same, read in turns of the loop (kGatewaysPerTurn gateways each), so
// that a large building's snapshot does not hold the loop. `devices` and
// `connections` must outlive it; gateways added meanwhile are left for the
// next one.
adapter::runtime::Task<AdapterState> SnapshotInTurns(std::shared_ptr<const device::service> devices,
                                                     const adapter::mqtt::service& connections);

// One short line for `systemctl status`.
std::string StatusLine(const AdapterState& state);

}  // namespace iot::health
