// Two buildings bridged to the platform's clustered broker, as a platform
// with many buildings runs them: three nats-server nodes, and per building
// its mosquitto with the shipped bridge (filled in, with the cluster's three
// addresses in the building's own order), the adapter and the gateway
// simulator with a few dozen sub-devices, each building in a network
// namespace of its own. The platform's application is played by mosquitto's
// own clients on the third node, where no bridge starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridged_building.h"
#include "deployment/bridge_files.h"
#include "faults/fault_bed.h"
#include "nats_cluster.h"
#include "platform_client.h"
#include "support/broker.h"
#include "support/network_namespace.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;
using deployment::UnderPrefix;
using faults::kOffline;
using faults::kOnline;
using faults::kSimBreaker;
using faults::kSimGateway;
using faults::kStateTopic;
using faults::OnlineStatus;
using faults::WaitUntil;
using testing_support::MessageMatch;
using testing_support::OnTopicWithBody;
using testing_support::ReceivedMessage;
using Clock = std::chrono::steady_clock;

// The node the platform's application uses: each bridge starts elsewhere.
constexpr int kPlatformNode = 2;
// The bridge's longest wait between two attempts (restart_timeout 5 60),
// with room for the attempt itself.
constexpr auto kBridgeRetry = 75s;
// A command queued for a building reaches it within moments of its link's
// return; this is generous.
constexpr auto kQueuedDelivery = 20s;

bool isReport(const std::string& topic) {
  return topic.rfind("/orvex/device/report/", 0) == 0 &&
         (topic.ends_with("/IotStatus") || topic.ends_with("/ThirdPartEnvsReport"));
}

// Reports the adapter published in a building against those the platform
// received, message by message (topic and body: identical reports cannot be
// told apart on the wire, so they are counted together).
struct Tally {
  size_t published = 0;
  size_t lost = 0;        // published, never received
  size_t duplicates = 0;  // received more often than published
};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::NetworkNamespace::Available()) {
      GTEST_SKIP() << "no network namespaces here: each building needs one for its 127.0.0.1:8883";
    }
    directory_ = (std::filesystem::temp_directory_path() / "iot-cluster-XXXXXX").string();
    if (::mkdtemp(directory_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const auto tls =
        deployment::MakeCertificates(directory_, {NatsCluster::host(0), NatsCluster::host(1), NatsCluster::host(2)});
    const std::string platformPassword = testing_support::Broker::RandomPassword();
    const std::map<std::string, std::string> passwords = {{"b-east", testing_support::Broker::RandomPassword()},
                                                          {"b-west", testing_support::Broker::RandomPassword()}};
    cluster_ = std::make_unique<NatsCluster>(directory_, tls, passwords, platformPassword);
    cluster_->start();
    login_ = PlatformLogin::Write(directory_, tls.caFile, platformPassword);
    platform_ = std::make_unique<PlatformWatch>(login_, NatsCluster::host(kPlatformNode), "buildings/+/#",
                                                directory_ + "/platform.log");

    // A node sets up its part of the MQTT layer for its first MQTT client,
    // which takes longer than a connection waits: the nodes of a running
    // platform have long done so. Here the platform's own clients do it,
    // before the bridges come.
    for (int node = 0; node < NatsCluster::kNodes; ++node) {
      ASSERT_TRUE(Subscribes(login_, NatsCluster::host(node), "buildings/+/bridge/state")) << cluster_->logs();
    }

    // East's bridge starts on node 1, west's on node 2.
    east_ = std::make_unique<BridgedBuilding>(BridgedBuilding::Settings{"b-east", passwords.at("b-east"), 0, tls});
    west_ = std::make_unique<BridgedBuilding>(BridgedBuilding::Settings{"b-west", passwords.at("b-west"), 1, tls});
    for (auto* building : buildings()) {
      ASSERT_TRUE(platform_->waitFor(OnTopicWithBody(building->linkStateTopic(), "1"), kBridgeRetry)) << logs();
    }
    for (auto* building : buildings()) building->start();
  }

  void TearDown() override {
    east_.reset();
    west_.reset();
    platform_.reset();
    cluster_.reset();
    std::error_code ignored;
    if (!directory_.empty() && !HasFailure()) std::filesystem::remove_all(directory_, ignored);
  }

  std::vector<BridgedBuilding*> buildings() { return {east_.get(), west_.get()}; }

  std::string logs() const {
    std::string all = cluster_->logs() + "--- platform:\n" + deployment::ReadFile(directory_ + "/platform.log");
    for (const auto* building : {east_.get(), west_.get()}) {
      if (building != nullptr) all += building->logs();
    }
    return all;
  }

  // Whether a platform client that subscribes on `node` only now is handed
  // `presence` as each building's retained state. For a while after a node
  // is lost, the others may refuse a new subscription (its consumer cannot
  // be made before the streams have new leaders): the newcomer then tries
  // again, as an application would.
  bool presenceOn(int node, const std::string& presence) {
    static int serial = 0;
    const auto all = buildings();
    const auto deadline = Clock::now() + 30s;
    do {
      PlatformWatch newcomer(login_, NatsCluster::host(node), "buildings/+" + kStateTopic,
                             directory_ + "/newcomer-" + std::to_string(++serial) + ".log");
      const auto handed = [&] {
        return std::all_of(all.begin(), all.end(), [&](BridgedBuilding* building) {
          const auto state = UnderPrefix(building->prefix(), OnTopicWithBody(kStateTopic, presence));
          return newcomer.count([&](const ReceivedMessage& m) { return m.retained && state(m); }) > 0;
        });
      };
      WaitUntil([&] { return handed() || newcomer.ended(); }, 10s);
      if (handed()) return true;
    } while (Clock::now() < deadline);
    return false;
  }

  // The simulator's breaker's position, as its latest report on the
  // platform gives it.
  int breakerPosition(BridgedBuilding& building) {
    std::optional<int> position;
    for (const auto& message : platform_->received()) {
      for (int state : {0, 1}) {
        if (UnderPrefix(building.prefix(), OnlineStatus(kSimGateway, kSimBreaker, state))(message)) position = state;
      }
    }
    if (!position) throw std::runtime_error("no report of " + building.id() + "'s breaker on the platform");
    return *position;
  }

  struct Command {
    MessageMatch report;  // of the state the command brings
    size_t reportsBefore = 0;
    std::pair<std::string, std::string> message;  // topic and body
  };

  // Switches the building's breaker from the platform.
  Command commandBreaker(BridgedBuilding& building) {
    const int position = breakerPosition(building);
    Command command;
    command.report = UnderPrefix(building.prefix(), OnlineStatus(kSimGateway, kSimBreaker, 1 - position));
    command.reportsBefore = platform_->count(command.report);
    command.message = {building.prefix() + "/iot/input/" + kSimGateway,
                       faults::SwitchCommand(kSimBreaker, 1 - position)};
    Publish(login_, NatsCluster::host(kPlatformNode), command.message.first, command.message.second);
    return command;
  }

  Tally tally(BridgedBuilding& building) {
    // The platform's first: whatever it has, the building's broker had before.
    const auto received = platform_->received();
    std::map<std::string, size_t> published;
    std::map<std::string, size_t> arrived;
    for (const auto& message : received) {
      if (message.topic.rfind(building.prefix(), 0) != 0) continue;
      const std::string topic = message.topic.substr(building.prefix().size());
      if (isReport(topic)) ++arrived[topic + " " + message.body];
    }
    for (const auto& message : building.local().received()) {
      if (isReport(message.topic)) ++published[message.topic + " " + message.body];
    }
    Tally tally;
    for (const auto& [report, count] : published) {
      tally.published += count;
      tally.lost += count > arrived[report] ? count - arrived[report] : 0;
    }
    for (const auto& [report, count] : arrived) {
      tally.duplicates += count > published[report] ? count - published[report] : 0;
    }
    return tally;
  }

  std::string directory_;
  PlatformLogin login_;
  std::unique_ptr<NatsCluster> cluster_;
  std::unique_ptr<PlatformWatch> platform_;
  std::unique_ptr<BridgedBuilding> east_;
  std::unique_ptr<BridgedBuilding> west_;
};

TEST_F(ClusterTest, PlatformSeesEachBuildingFromAnyNodeAndCommandsTheRightOne) {
  // Each adapter's presence, retained on every node.
  for (auto* building : buildings()) {
    EXPECT_TRUE(platform_->waitFor(UnderPrefix(building->prefix(), OnTopicWithBody(kStateTopic, kOnline)), 10s));
  }
  for (int node = 0; node < NatsCluster::kNodes; ++node) EXPECT_TRUE(presenceOn(node, kOnline)) << "node " << node + 1;
  // Every sub-device's state and the environment readings of each building.
  for (auto* building : buildings()) {
    for (const auto& [gateway, id] : BridgedBuilding::Devices()) {
      EXPECT_TRUE(platform_->waitFor(UnderPrefix(building->prefix(), OnlineStatus(gateway, id)), 30s))
          << building->id() << " " << gateway << " " << id;
    }
    EXPECT_TRUE(platform_->waitFor(UnderPrefix(building->prefix(), faults::EnvReport(kSimGateway)), 10s));
  }

  // A command from the platform reaches the breaker of its building, whose
  // report of the switch comes back; the other building gets no frame.
  const auto [eastSwitched, eastBefore, eastCommand] = commandBreaker(*east_);
  EXPECT_TRUE(platform_->waitFor(eastSwitched, 15s, eastBefore + 1)) << east_->logs();
  for (const auto& frame : {faults::kBreakerOnFrame, faults::kBreakerOffFrame}) {
    EXPECT_TRUE(west_->local().receivedMatching(faults::Frame(kSimGateway, frame)).empty());
  }

  // A command for a building whose link is down waits on the cluster and is
  // carried out once the link is back.
  const auto westUp = OnTopicWithBody(west_->linkStateTopic(), "1");
  const size_t westUpBefore = platform_->count(westUp);
  west_->cutUplink();
  ASSERT_TRUE(platform_->waitFor(OnTopicWithBody(west_->linkStateTopic(), "0"), 15s)) << logs();
  const auto [westSwitched, westBefore, westCommand] = commandBreaker(*west_);
  west_->restoreUplink();
  ASSERT_TRUE(platform_->waitFor(westUp, kBridgeRetry, westUpBefore + 1)) << logs();
  if (!platform_->waitFor(westSwitched, kQueuedDelivery, westBefore + 1)) {
    // nats-server 2.9.10 now and then leaves a command queued for a session
    // that comes back on another node undelivered (docs/deployment.md). A
    // platform takes a command as done when its report comes back, and
    // sends it again otherwise: a breaker's position is safe to send twice.
    std::printf("[ cluster  ] the command queued for b-west did not come with the link; sent again\n");
    Publish(login_, NatsCluster::host(kPlatformNode), westCommand.first, westCommand.second);
  }
  EXPECT_TRUE(platform_->waitFor(westSwitched, kQueuedDelivery, westBefore + 1)) << logs();
}

TEST_F(ClusterTest, NodeKilledUnderLoadLosesNoReportAndRejoins) {
  const auto fleetReport = [](BridgedBuilding& building) {
    return UnderPrefix(building.prefix(), [](const ReceivedMessage& message) {
      return message.topic.rfind("/orvex/device/report/fleet", 0) == 0 && message.topic.ends_with("/IotStatus");
    });
  };
  for (auto* building : buildings()) building->startCommands();
  for (auto* building : buildings()) {
    ASSERT_TRUE(platform_->waitFor(fleetReport(*building), 20s, 30)) << logs();
  }

  // The node east's bridge uses dies while reports flow.
  auto& east = *east_;
  const int eastNode = east.uplinkNode();
  ASSERT_NE(eastNode, -1);
  ASSERT_NE(eastNode, kPlatformNode) << "east's bridge went to the platform's node";
  const auto killedAt = Clock::now();
  // The first note of the link's state since the kill.
  const auto linkNote = [&](const std::string& state) -> std::optional<Clock::time_point> {
    for (const auto& note : east.linkState().receivedMatching(OnTopicWithBody(east.linkStateTopic(), state))) {
      if (note.arrivedAt >= killedAt) return note.arrivedAt;
    }
    return std::nullopt;
  };
  cluster_->kill(eastNode);

  // The bridge sees the link drop at once and, after its restart time-out,
  // connects to the next node of its list.
  ASSERT_TRUE(WaitUntil([&] { return linkNote("1").has_value(); }, kBridgeRetry)) << logs();
  ASSERT_TRUE(linkNote("0").has_value());
  const auto downAt = *linkNote("0");
  const auto upAt = *linkNote("1");
  // The adapters' presence stays "online" on the cluster throughout; a
  // newcomer on the node that is neither east's old one nor the platform's
  // is handed it too.
  const int thirdNode = (0 + 1 + 2) - eastNode - kPlatformNode;
  EXPECT_TRUE(presenceOn(thirdNode, kOnline));
  const size_t eastReports = platform_->count(fleetReport(east));
  ASSERT_TRUE(platform_->waitFor(fleetReport(east), 20s, eastReports + 30)) << logs();
  for (auto* building : buildings()) building->stopCommands();
  for (auto* building : buildings()) {
    EXPECT_EQ(platform_->count(UnderPrefix(building->prefix(), OnTopicWithBody(kStateTopic, kOffline))), 0u);
  }

  // Every report the adapters published reaches the platform, the ones made
  // while east's link was down included; some may arrive twice.
  std::map<BridgedBuilding*, Tally> tallies;
  for (auto* building : buildings()) {
    auto& figures = tallies[building];
    EXPECT_TRUE(WaitUntil([&] { return (figures = tally(*building)).lost == 0; }, 60s))
        << building->id() << ": " << figures.lost << " of " << figures.published << " reports lost\n"
        << logs();
  }
  size_t whileDown = 0;
  for (const auto& message : east.local().received()) {
    if (isReport(message.topic) && message.arrivedAt >= downAt && message.arrivedAt <= upAt) ++whileDown;
  }
  EXPECT_GT(whileDown, 0u) << "no report was made while the link was down";
  for (auto* building : buildings()) {
    const Tally& figures = tallies[building];
    std::printf("[ cluster  ] %s: %zu reports published, %zu lost, %zu duplicates\n", building->id().c_str(),
                figures.published, figures.lost, figures.duplicates);
  }
  std::printf(
      "[ cluster  ] node %d killed: east's link down after %.2f s, up on node %d after %.2f s; "
      "%zu reports made meanwhile\n",
      eastNode + 1, seconds(downAt - killedAt), east.uplinkNode() + 1, seconds(upAt - killedAt), whileDown);

  // The node comes back on its store and rejoins by itself: routes to both
  // others, the cluster's JetStream leader known, its clients handed each
  // building's presence from the replicated store.
  cluster_->restart(eastNode);
  EXPECT_TRUE(WaitUntil([&] { return cluster_->joined(eastNode); }, 60s)) << cluster_->logs();
  EXPECT_TRUE(presenceOn(eastNode, kOnline)) << cluster_->logs();
}

}  // namespace
}  // namespace cluster
