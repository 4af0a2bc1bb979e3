/*
 * Builds one building for the cluster tests: a fault bed of broker, adapter and a simulator with a
 * fleet of gateways, run inside the building's own network, whose broker bridges to the cluster
 * through one relay per node. The relays are made before the network is entered, and the broker's
 * configuration is the filled-in bridge example. start runs the adapter and simulator. The relays
 * then report which node carries the link and can cut and restore it. A background thread
 * publishes switch commands to the local broker until stopCommands, and the destructor stops that
 * thread before the bed and relays go.
 */
#include "bridged_building.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "nats_cluster.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;

// The pause between two published commands; together with the fleet size it sets how long one pass
// over every breaker takes.
constexpr auto kCommandEvery = 100ms;

// Zero-pads the number to four digits, so 7 gives fleet0007.
std::string fleetGateway(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "fleet%04d", number);
  return name;
}

}  // namespace

// Lists the simulator's own devices on its gateway first, then every fleet breaker gateway by
// gateway, with the same names command() publishes to.
std::vector<std::pair<std::string, int>> BridgedBuilding::Devices() {
  std::vector<std::pair<std::string, int>> devices;
  for (int id : faults::kSimDevices) devices.emplace_back(faults::kSimGateway, id);
  for (int gateway = 1; gateway <= kFleetGateways; ++gateway) {
    for (int id = 1; id <= kFleetBreakers; ++id) devices.emplace_back(fleetGateway(gateway), id);
  }
  return devices;
}

BridgedBuilding::BridgedBuilding(Settings settings) : settings_(std::move(settings)) {
  // Relays are made out here: their own connections go to the cluster in
  // the test's network, only their listening sockets are the building's.
  for (int node = 0; node < NatsCluster::kNodes; ++node) {
    const deployment::Endpoint address{NatsCluster::host(node), NatsCluster::kMqttPort};
    // Each relay uses the node's address both to listen and to connect. Its socket factory
    // captures this, so the relays depend on network_ for as long as they run.
    uplink_.push_back(
        std::make_unique<deployment::LinkRelay>(address, address, [this] { return network_.openSocket(); }));
  }
  // Everything from here to the end of the constructor is created inside the building's network
  // while inside is alive.
  auto inside = network_.enter();
  faults::FaultBed::Options options;
  options.brokerConfig = bridgeConfiguration();
  options.simulatorArguments = {"--fleet", std::to_string(kFleetGateways) + "x" + std::to_string(kFleetBreakers),
                                "--fleet-type", "UEZ3SINGLE"};
  bed_ = std::make_unique<faults::FaultBed>(options);
  linkState_ = std::make_unique<testing_support::MqttPeer>(bed_->broker());
  // Subscribed in the constructor, before start runs the adapter.
  linkState_->subscribe(linkStateTopic());
}

BridgedBuilding::~BridgedBuilding() {
  // Stops the command thread first, because it publishes through the bed's broker, then drops the
  // peer, the bed and the relays in that order.
  stopCommands();
  linkState_.reset();
  bed_.reset();
  uplink_.clear();
}

// The shipped example as this building's operator fills it in: the nodes in
// the building's own order.
std::string BridgedBuilding::bridgeConfiguration() const {
  // Maps each placeholder of the example to this building's value, including the shipped CA path,
  // which is replaced with the test's CA file.
  std::map<std::string, std::string> values = {{"<building>", settings_.id},
                                               {"<platform-port>", std::to_string(NatsCluster::kMqttPort)},
                                               {"<building-password>", settings_.password},
                                               {deployment::kShippedCaFile, settings_.tls.caFile}};
  // Rotates the node list by firstNode. With 3 nodes and firstNode 1, placeholder node-1 gets host
  // 1, node-2 gets host 2 and node-3 gets host 0.
  for (int place = 0; place < NatsCluster::kNodes; ++place) {
    values["<platform-node-" + std::to_string(place + 1) + ">"] =
        NatsCluster::host((settings_.firstNode + place) % NatsCluster::kNodes);
  }
  std::string text = deployment::FilledInBridge(values);
  // What the example says a broker other than mosquitto needs.
  const std::string flag = "\ntry_private true\n";
  // Throws if the example no longer carries the line, so the replacement below cannot silently do
  // nothing.
  if (text.find(flag) == std::string::npos) throw std::runtime_error("the example lacks" + flag);
  deployment::ReplaceAll(text, flag, "\ntry_private false\n");
  return text;
}

void BridgedBuilding::start() {
  // Entered again so the adapter and simulator start within the building's network.
  auto inside = network_.enter();
  bed_->startAdapter();
  bed_->startSimulator();
}

// Returns the first node whose relay has any open connection, or -1 when none has.
int BridgedBuilding::uplinkNode() {
  for (int node = 0; node < NatsCluster::kNodes; ++node) {
    if (uplink_[node]->connections() > 0) return node;
  }
  return -1;
}

void BridgedBuilding::cutUplink() {
  for (auto& relay : uplink_) relay->cut();
}

void BridgedBuilding::restoreUplink() {
  for (auto& relay : uplink_) relay->restore();
}

void BridgedBuilding::startCommands() {
  commanding_ = true;
  // commanding_ is set before the thread starts, so the loop's first check already sees true.
  commands_ = std::thread([this] { command(); });
}

void BridgedBuilding::stopCommands() {
  commanding_ = false;
  if (commands_.joinable()) commands_.join();
}

void BridgedBuilding::command() {
  // sent counts every attempt, failed or not, so the sequence advances either way.
  for (int sent = 0; commanding_; ++sent) {
    // Breakers change fastest, then gateways, and the position flips after each full pass. With 4
    // breakers and 2 gateways, sent 5 gives breaker 2 on gateway 2 at position 0, and sent 8
    // starts again at breaker 1 on gateway 1 at position 1.
    const int breaker = sent % kFleetBreakers + 1;
    const int gateway = sent / kFleetBreakers % kFleetGateways + 1;
    const int position = sent / (kFleetBreakers * kFleetGateways) % 2;
    try {
      local().publish("/iot/input/" + fleetGateway(gateway), faults::SwitchCommand(breaker, position));
    } catch (const std::exception&) {
      ++unacknowledged_;  // the building's broker did not answer in time; shown with the logs
    }
    std::this_thread::sleep_for(kCommandEvery);
  }
}

std::string BridgedBuilding::logs() const {
  // Joins the broker's log, headed by the count of failed local publishes, and then the adapter's
  // log into one text.
  return "--- " + settings_.id + "'s broker (" + std::to_string(unacknowledged_) +
         " local commands unacknowledged):\n" + bed_->broker().log() + "--- " + settings_.id + "'s adapter:\n" +
         bed_->adapterLog();
}

}  // namespace cluster
