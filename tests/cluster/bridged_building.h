// One building of the cluster test, in a network namespace of its own, so
// that each building's adapter has its own 127.0.0.1:8883: the fault tests'
// bed (the building's mosquitto, the adapter, the gateway simulator playing
// its gateway and a fleet of breakers) with the shipped bridge to the
// cluster, and its uplink: a relay per node, from the node's address inside
// the building to the same address in the test's network, which the test
// can cut as a lost line would.
//
//   BridgedBuilding east({"b-east", password, 0, certificates});  // its bridge tries node 1 first
//   east.start();                  // the adapter and the simulator
//   east.local().received();       // everything the adapter published in the building
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deployment/bridge_files.h"
#include "faults/fault_bed.h"
#include "deployment/link_relay.h"
#include "support/mqtt_peer.h"
#include "support/network_namespace.h"

namespace cluster {

class BridgedBuilding {
 public:
  // The simulator's fleet besides its own gateway (faults::kSimGateway):
  // gateways fleet0001, fleet0002 of breakers with ids 1 to 16.
  static constexpr int kFleetGateways = 2;
  static constexpr int kFleetBreakers = 16;
  // Every simulated sub-device: gateway and sub-device id.
  static std::vector<std::pair<std::string, int>> Devices();

  struct Settings {
    std::string id;        // the building's id, its user and client id on the cluster
    std::string password;  // its password there
    int firstNode = 0;     // the bridge's address list starts with this node
    deployment::Certificates tls;
  };

  // Starts the building's broker with the bridge.
  explicit BridgedBuilding(Settings settings);
  ~BridgedBuilding();
  BridgedBuilding(const BridgedBuilding&) = delete;
  BridgedBuilding& operator=(const BridgedBuilding&) = delete;

  // Starts the adapter and the simulator; returns once the simulator's
  // gateway was polled.
  void start();

  const std::string& id() const { return settings_.id; }
  // The start of the building's topics on the cluster.
  std::string prefix() const { return "buildings/" + settings_.id; }
  std::string linkStateTopic() const { return prefix() + "/bridge/state"; }

  // A client of the building's broker that records what the adapter
  // publishes (presence, frames, reports).
  testing_support::MqttPeer& local() { return bed_->platform(); }
  // A client of the building's broker that records the bridge's own state
  // notes: "0" when the link drops, "1" when it is up.
  testing_support::MqttPeer& linkState() { return *linkState_; }
  faults::FaultBed& bed() { return *bed_; }

  // The node the bridge is connected to now, or -1.
  int uplinkNode();
  // Closes the uplink's connections and refuses new ones, until restored.
  void cutUplink();
  void restoreUplink();

  // Switches the fleet's breakers in turn from inside the building, one
  // command every 100 ms until stopped: each brings three status reports,
  // a steady flow of them.
  void startCommands();
  void stopCommands();

  std::string logs() const;

 private:
  std::string bridgeConfiguration() const;
  void command();

  Settings settings_;
  testing_support::NetworkNamespace network_;
  std::vector<std::unique_ptr<deployment::LinkRelay>> uplink_;
  std::unique_ptr<faults::FaultBed> bed_;
  std::unique_ptr<testing_support::MqttPeer> linkState_;
  std::atomic<bool> commanding_{false};
  std::atomic<int> unacknowledged_{0};
  std::thread commands_;
};

}  // namespace cluster
