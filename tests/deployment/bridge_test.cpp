// The shipped bridge (packaging/mosquitto-bridge.conf.example), filled in the
// way an operator fills it in, between two real mosquittos: the building's,
// on the adapter's 127.0.0.1:8883 with the adapter and the gateway simulator
// (the fault tests' bed), and a platform's, with a TLS listener for the
// bridges, users confined to their building's prefix, and a plain listener
// for the platform's own application, played by the test. A relay stands for
// the building's uplink, so the link can be cut and restored while both
// brokers run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults/fault_bed.h"
#include "bridge_files.h"
#include "link_relay.h"
#include "support/broker.h"
#include "support/mqtt_peer.h"

namespace deployment {
namespace {

using namespace std::chrono_literals;
using faults::FaultBed;
using faults::kOffline;
using faults::kOnline;
using faults::kSimBreaker;
using faults::kSimDevices;
using faults::kSimGateway;
using faults::kStateTopic;
using faults::WaitUntil;
using testing_support::Broker;
using testing_support::MessageMatch;
using testing_support::MqttPeer;
using testing_support::OnTopicWithBody;
using testing_support::ReceivedMessage;

const std::string kBuilding = "b-0042";
const std::string kPrefix = "buildings/" + kBuilding;
const std::string kLinkState = kPrefix + "/bridge/state";

// A message as the platform sees it: the building's message under its prefix.
MessageMatch Up(MessageMatch local) { return UnderPrefix(kPrefix, std::move(local)); }

std::optional<nlohmann::json> bodyOf(const ReceivedMessage& message) {
  auto body = nlohmann::json::parse(message.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

MessageMatch OfflineStatus(const std::string& gateway, int subId) {
  const std::string topic = "/orvex/device/report/" + gateway + "/IotStatus";
  return [topic, subId](const ReceivedMessage& message) {
    auto body = bodyOf(message);
    return message.topic == topic && body && body->contains("id") && (*body)["id"] == subId &&
           body->contains("online") && (*body)["online"] == false;
  };
}

// The breaker's switch position in a status report of it.
std::optional<int> switchIn(const ReceivedMessage& message) {
  auto body = bodyOf(message);
  if (!body || !body->contains("singlePhaseAS") || !(*body)["singlePhaseAS"].is_object()) return std::nullopt;
  const auto& breaker = (*body)["singlePhaseAS"];
  if (!breaker.contains("switch") || !breaker["switch"].is_number_integer()) return std::nullopt;
  return breaker["switch"].get<int>();
}

std::vector<ReceivedMessage> since(const std::vector<ReceivedMessage>& messages, size_t mark) {
  return {messages.begin() + static_cast<std::ptrdiff_t>(std::min(mark, messages.size())), messages.end()};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = (std::filesystem::temp_directory_path() / "iot-bridge-XXXXXX").string();
    if (::mkdtemp(directory_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    tls_ = MakeCertificates(directory_, {"127.0.0.1"});
    startPlatformBroker();
    uplink_ = std::make_unique<LinkRelay>(tlsPort_);

    FaultBed::Options options;
    options.brokerConfig = filledInExample();
    bed_ = std::make_unique<FaultBed>(options);

    platform_ = std::make_unique<MqttPeer>(platformBroker_->host(), platformBroker_->port(), platformBroker_->user(),
                                           platformBroker_->password());
    platform_->subscribe("#");
    ASSERT_TRUE(platform_->waitFor(OnTopicWithBody(kLinkState, "1"), 30s)) << brokerLogs();
    bed_->startAdapter();
    bed_->startSimulator();
  }

  void TearDown() override {
    bed_.reset();
    uplink_.reset();
    platform_.reset();
    platformBroker_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The platform's broker: its own application connects as the broker's
  // user "web" on the plain listener and sees everything; each building's
  // bridge connects with TLS as the building and sees only its own topics.
  void startPlatformBroker() {
    const std::string d = directory_ + "/";
    std::ofstream(d + "acl") << "user web\ntopic readwrite #\npattern readwrite buildings/%u/#\n";
    tlsPort_ = Broker::FreePort();
    Broker::Options options;
    options.extraConfig = "acl_file " + d + "acl\nlistener " + std::to_string(tlsPort_) + " 127.0.0.1\ncafile " +
                          tls_.caFile + "\ncertfile " + tls_.certFile + "\nkeyfile " + tls_.keyFile + "\n";
    platformBroker_ = std::make_unique<Broker>(options);
    buildingPassword_ = Broker::RandomPassword();
    RunTool(
        {"/usr/bin/mosquitto_passwd", "-b", platformBroker_->directory() + "/passwords", kBuilding, buildingPassword_},
        d + "passwd.log");
    platformBroker_->start();
  }

  // The example with every placeholder filled in; the uplink goes through
  // the relay, one broker under the three names of a cluster's nodes.
  std::string filledInExample() const {
    const std::string relay = "127.0.0.1";
    return FilledInBridge({{"<building>", kBuilding},
                           {"<platform-node-1>", relay},
                           {"<platform-node-2>", relay},
                           {"<platform-node-3>", relay},
                           {"<platform-port>", std::to_string(uplink_->port())},
                           {"<building-password>", buildingPassword_},
                           {kShippedCaFile, tls_.caFile}});
  }

  std::string brokerLogs() const {
    return "--- building's broker:\n" + (bed_ ? bed_->broker().log() : std::string()) + "--- platform's broker:\n" +
           platformBroker_->log();
  }

  // Whether a message that matches reaches the platform after the first
  // `mark` messages it received.
  bool platformSees(size_t mark, const MessageMatch& match, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
          const auto messages = since(platform_->received(), mark);
          return std::any_of(messages.begin(), messages.end(), match);
        },
        timeout);
  }

  // Whether a platform client that subscribes only now is handed `presence`
  // as the retained state of the adapter.
  bool latePlatformClientSeesPresence(const std::string& presence) {
    MqttPeer newcomer(platformBroker_->host(), platformBroker_->port(), "web", platformBroker_->password());
    newcomer.subscribe(kPrefix + kStateTopic);
    const auto message = newcomer.waitFor(OnTopicWithBody(kPrefix + kStateTopic, presence), 5s);
    return message && message->retained;
  }

  // The breaker's position as its latest report on the platform gives it.
  int breakerPosition() {
    auto report = platform_->waitFor(Up(faults::OnlineStatus(kSimGateway, kSimBreaker)), 10s);
    if (!report) throw std::runtime_error("no report of the breaker on the platform");
    std::optional<int> position;
    for (const auto& message : platform_->receivedMatching(Up(faults::OnlineStatus(kSimGateway, kSimBreaker)))) {
      if (auto seen = switchIn(message)) position = seen;
    }
    if (!position) throw std::runtime_error("no switch position in the breaker's reports");
    return *position;
  }

  std::string directory_;
  Certificates tls_;
  int tlsPort_ = 0;
  std::string buildingPassword_;
  std::unique_ptr<Broker> platformBroker_;
  std::unique_ptr<LinkRelay> uplink_;
  std::unique_ptr<FaultBed> bed_;
  std::unique_ptr<MqttPeer> platform_;
};

TEST_F(BridgeTest, PlatformCommandsTheBuildingAndSeesItsReportsAndPresence) {
  auto& platform = *platform_;

  // The adapter's presence arrives retained: a platform application that
  // starts later still learns it.
  ASSERT_TRUE(platform.waitFor(Up(OnTopicWithBody(kStateTopic, kOnline)), 10s)) << brokerLogs();
  EXPECT_TRUE(latePlatformClientSeesPresence(kOnline));
  // Every device's state and the environment readings of the first poll.
  for (int id : kSimDevices) {
    EXPECT_TRUE(platform.waitFor(Up(faults::OnlineStatus(kSimGateway, id)), 10s)) << "device " << id;
  }
  EXPECT_TRUE(platform.waitFor(Up(faults::EnvReport(kSimGateway)), 10s));

  // A command from the platform reaches the breaker, and the state that
  // follows comes back.
  const int position = breakerPosition();
  size_t mark = platform.received().size();
  platform.publish(kPrefix + "/iot/input/" + kSimGateway, faults::SwitchCommand(kSimBreaker, 1 - position));
  EXPECT_TRUE(platformSees(mark, Up(faults::OnlineStatus(kSimGateway, kSimBreaker, 1 - position)), 15s))
      << bed_->adapterLog();

  // A gateway's sub-device list from the platform reaches the adapter: the
  // three devices it no longer lists are reported offline.
  mark = platform.received().size();
  platform.publish(kPrefix + "/orvex/device/report/" + kSimGateway + "/IotCfg", faults::BreakerConfig(kSimBreaker, 1),
                   true);
  for (int id : {2, 3, 4}) {
    EXPECT_TRUE(platformSees(mark, Up(OfflineStatus(kSimGateway, id)), 10s)) << "device " << id;
  }

  // The adapter goes away: its will reaches the platform, retained.
  bed_->adapter().kill();
  ASSERT_TRUE(platform.waitFor(Up(OnTopicWithBody(kStateTopic, kOffline)), 10s)) << brokerLogs();
  EXPECT_TRUE(latePlatformClientSeesPresence(kOffline));

  // Only the building's reports, its presence and the link's state came up;
  // the frames to the gateways, their answers and the simulator's own lists
  // stayed in the building (the one list seen is the platform's own).
  const std::set<std::string> crossing = {
      kLinkState,
      kPrefix + kStateTopic,
      kPrefix + "/orvex/device/report/" + kSimGateway + "/IotStatus",
      kPrefix + "/orvex/device/report/" + kSimGateway + "/ThirdPartEnvsReport",
      kPrefix + "/iot/input/" + kSimGateway,
      kPrefix + "/orvex/device/report/" + kSimGateway + "/IotCfg",
  };
  int lists = 0;
  for (const auto& message : platform.received()) {
    EXPECT_TRUE(crossing.count(message.topic)) << "crossed: " << message.topic;
    if (message.topic == kPrefix + "/orvex/device/report/" + kSimGateway + "/IotCfg") ++lists;
  }
  EXPECT_EQ(lists, 1);
}

TEST_F(BridgeTest, LostLinkShowsOnThePlatformAndWhatWasQueuedArrivesAfterwards) {
  auto& platform = *platform_;
  auto& building = bed_->platform();  // a client in the building
  const int position = breakerPosition();
  const size_t mark = platform.received().size();
  const auto since_mark = [&] { return since(platform.received(), mark); };

  uplink_->cut();
  ASSERT_TRUE(platformSees(mark, OnTopicWithBody(kLinkState, "0"), 10s)) << brokerLogs();

  // While the link is down, the breaker is switched from inside the building
  // and the adapter reports the state that follows three times (its
  // follow-up queries); the platform sends the opposite command.
  const size_t buildingMark = building.received().size();
  const auto switchedReport = faults::OnlineStatus(kSimGateway, kSimBreaker, 1 - position);
  building.publish("/iot/input/" + kSimGateway, faults::SwitchCommand(kSimBreaker, 1 - position));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto messages = since(building.received(), buildingMark);
        return std::count_if(messages.begin(), messages.end(), switchedReport) >= 3;
      },
      20s))
      << bed_->adapterLog();
  platform.publish(kPrefix + "/iot/input/" + kSimGateway, faults::SwitchCommand(kSimBreaker, position));
  std::vector<std::string> reportedWhileDown;
  for (const auto& message : since(building.received(), buildingMark)) {
    if (message.topic == "/orvex/device/report/" + kSimGateway + "/IotStatus")
      reportedWhileDown.push_back(message.body);
  }
  uplink_->restore();

  // The link is back; every report made meanwhile arrives, in the order it
  // was made, the adapter's presence is sent again, and the platform's
  // command, held for the building, is carried out after the local one.
  EXPECT_TRUE(WaitUntil(
      [&] {
        bool up = false;
        bool presence = false;
        size_t next = 0;  // the first report made while down not seen yet
        for (const auto& message : since_mark()) {
          if (OnTopicWithBody(kLinkState, "1")(message)) up = true;
          if (Up(OnTopicWithBody(kStateTopic, kOnline))(message)) presence = true;
          if (next < reportedWhileDown.size() &&
              message.topic == kPrefix + "/orvex/device/report/" + kSimGateway + "/IotStatus" &&
              message.body == reportedWhileDown[next]) {
            ++next;
          }
        }
        return up && presence && next == reportedWhileDown.size();
      },
      60s))
      << brokerLogs();
  EXPECT_TRUE(WaitUntil(
      [&] {
        bool switchedLocally = false;
        for (const auto& message : since_mark()) {
          if (Up(faults::OnlineStatus(kSimGateway, kSimBreaker, 1 - position))(message)) switchedLocally = true;
          if (switchedLocally && Up(faults::OnlineStatus(kSimGateway, kSimBreaker, position))(message)) return true;
        }
        return false;
      },
      30s))
      << bed_->adapterLog();
  std::printf("[ bridge   ] %zu reports made while the link was down, all delivered in order\n",
              reportedWhileDown.size());
}

}  // namespace
}  // namespace deployment
