// gateway-sim: plays field gateways and their devices for the IoT adapter on
// an MQTT broker. See Usage() for the options.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "gateway-sim/building.h"
#include "gateway-sim/console.h"
#include "gateway-sim/delayed_publisher.h"
#include "gateway-sim/fleet.h"
#include "gateway-sim/mqtt_link.h"
#include "gateway-sim/options.h"
#include "gateway-sim/secrets.h"
#include "gateway-sim/simulator.h"
#include "gateway-sim/wire_messages.h"

namespace {

using namespace gateway_sim;

constexpr const char* kPrefix = "[sim] ";

void Say(const std::string& line) { PrintLine(kPrefix + line); }

adapter::Error BuildBuilding(const Options& options, Building& building) {
  if (!options.buildingFile.empty()) {
    if (auto error = LoadBuildingFile(options.buildingFile, building)) return error;
  }
  if (options.fleet) return AddFleet(*options.fleet, options.fleetType, building);
  return {};
}

// Blocks the stop signals in every thread started after this, so that the
// main thread alone takes them with sigtimedwait.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Waits until the duration ends or a stop signal arrives, printing the
// counters on the way.
void RunUntilStopped(const Options& options, const sigset_t& signals, const Counters& counters) {
  const auto start = Clock::now();
  auto nextSummary = start + std::chrono::seconds(options.summaryEvery);
  while (true) {
    const auto now = Clock::now();
    if (options.duration > 0 && now - start >= std::chrono::seconds(options.duration)) return;
    if (!options.quiet && options.summaryEvery > 0 && now >= nextSummary) {
      Say("summary " + FormatSummary(counters));
      nextSummary += std::chrono::seconds(options.summaryEvery);
    }
    timespec pause{0, 200 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &pause) > 0) return;
  }
}

int Run(const Options& options) {
  std::string password;
  std::string signKey;
  if (auto error = LoadSecret(options.passwordFile, "IOT_ADAPTER_MQTT_PASSWORD", "IOT_ADAPTER_MQTT_PASSWORD_FILE",
                              password)) {
    std::fprintf(stderr, "gateway-sim: %s\n", error.text().c_str());
    return 1;
  }
  if (auto error = LoadSecret(options.signKeyFile, "IOT_ADAPTER_SIGN_KEY", "IOT_ADAPTER_SIGN_KEY_FILE", signKey)) {
    std::fprintf(stderr, "gateway-sim: %s\n", error.text().c_str());
    return 1;
  }
  Building building;
  if (auto error = BuildBuilding(options, building)) {
    std::fprintf(stderr, "gateway-sim: %s\n", error.text().c_str());
    return 1;
  }

  const sigset_t signals = BlockStopSignals();
  Simulator simulator(building, SimSettings{options.drop, options.corrupt, signKey, static_cast<uint32_t>(getpid())},
                      Clock::now());
  if (!options.quiet) simulator.setEventSink(Say);

  std::unique_ptr<MqttLink> link;
  std::unique_ptr<DelayedPublisher> delayed;
  auto publishConfigs = [&] {
    for (const auto& message : simulator.configMessages()) link->publish(message.topic, message.body);
  };
  auto onMessage = [&](std::string_view topic, std::string_view payload) {
    if (topic == kAppStateTopic) {
      if (!simulator.onAppState(payload)) return;
      publishConfigs();
      if (!options.quiet) Say(fmt::format("adapter online: configuration sent for {} gateways", simulator.gatewayCount()));
      return;
    }
    auto answer = simulator.onControlMessage(topic, payload, Clock::now());
    if (!answer) return;
    if (delayed) {
      if (!delayed->schedule(std::move(*answer))) ++simulator.counters().dropped;
    } else {
      link->publish(answer->topic, answer->body);
    }
  };
  auto onConnect = [&] {
    publishConfigs();
    if (!options.quiet) Say(fmt::format("connected: configuration sent for {} gateways", simulator.gatewayCount()));
  };
  LinkSettings settings{options.host, options.port, options.user, password,
                        fmt::format("gateway-sim-{}", getpid()),
                        {std::string(kControlTopicFilter), std::string(kAppStateTopic)}};
  link = std::make_unique<MqttLink>(settings, onMessage, onConnect);
  if (options.delayMs > 0) {
    delayed = std::make_unique<DelayedPublisher>(std::chrono::milliseconds(options.delayMs),
                                                 [&](const Outgoing& m) { link->publish(m.topic, m.body); });
  }

  Say(fmt::format("{} gateways, {} devices, broker {}:{}, tokens {}", simulator.gatewayCount(), simulator.deviceCount(),
                  options.host, options.port, simulator.checksTokens() ? "checked" : "not checked (no signing key)"));
  if (auto error = link->start()) {
    std::fprintf(stderr, "gateway-sim: %s\n", error.text().c_str());
    return 1;
  }
  RunUntilStopped(options, signals, simulator.counters());
  delayed.reset();
  link->stop();
  Say("final " + FormatSummary(simulator.counters()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "gateway-sim: %s\n\n%s", parsed.error.c_str(), Usage().c_str());
    return 2;
  }
  return Run(parsed.options);
}
