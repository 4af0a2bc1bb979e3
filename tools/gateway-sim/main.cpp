// gateway-sim: plays field gateways and their devices for the IoT adapter on
// an MQTT broker. See Usage() for the options.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "gateway-sim/building.h"
#include "gateway-sim/console.h"
#include "gateway-sim/fleet.h"
#include "gateway-sim/gateway_service.h"
#include "gateway-sim/options.h"
#include "gateway-sim/secrets.h"

namespace {

using namespace gateway_sim;

constexpr const char* kPrefix = "[sim] ";

void Say(const std::string& line) { PrintLine(kPrefix + line); }

// Loads the building file first, then adds the generated fleet to the same building. The first
// error is returned at once, and an empty error means success.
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
    // With a duration of 0 this check never ends the loop, so only a stop signal does.
    if (options.duration > 0 && now - start >= std::chrono::seconds(options.duration)) return;
    if (!options.quiet && options.summaryEvery > 0 && now >= nextSummary) {
      Say("summary " + FormatSummary(counters));
      // Adding the period to the last due time rather than to now keeps summaries on a fixed grid
      // even when a pause overruns.
      nextSummary += std::chrono::seconds(options.summaryEvery);
    }
    // The 200 ms pause bounds how late a due summary or the end of the duration is noticed.
    // sigtimedwait returns the signal number, which is above 0, for SIGINT or SIGTERM, and -1 on
    // timeout.
    timespec pause{0, 200 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &pause) > 0) return;
  }
}

// Returns 1 on any setup failure and 0 after a normal stop.
int Run(const Options& options) {
  std::string password;
  std::string signKey;
  if (auto error =
          LoadSecret(options.passwordFile, "IOT_ADAPTER_MQTT_PASSWORD", "IOT_ADAPTER_MQTT_PASSWORD_FILE", password)) {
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

  // This must run before GatewayService starts any thread, so those threads inherit the blocked
  // mask and the stop signals reach only the sigtimedwait in RunUntilStopped.
  const sigset_t signals = BlockStopSignals();
  // The process id makes the client id differ between simulators running side by side, and it is
  // also passed to the simulation settings as a 32-bit number.
  ServiceSettings settings{
      LinkSettings{options.host, options.port, options.user, password, fmt::format("gateway-sim-{}", getpid()), {}},
      SimSettings{options.drop, options.corrupt, signKey, static_cast<uint32_t>(getpid())},
      std::chrono::milliseconds(options.delayMs)};
  // With --quiet an empty Say is passed, so the service is given nothing to print with.
  GatewayService service(building, settings, options.quiet ? GatewayService::Say{} : GatewayService::Say{Say});
  if (!options.quiet) {
    Say(fmt::format("{} gateways, {} devices, broker {}:{}, tokens {}", service.gatewayCount(), service.deviceCount(),
                    options.host, options.port, service.checksTokens() ? "checked" : "not checked (no signing key)"));
  }
  if (auto error = service.start()) {
    std::fprintf(stderr, "gateway-sim: %s\n", error.text().c_str());
    return 1;
  }
  RunUntilStopped(options, signals, service.counters());
  service.stop();
  // The final summary is printed even with --quiet, and only after the service has stopped.
  Say("final " + FormatSummary(service.counters()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  // --help is checked before the parse error, so it still prints usage with exit code 0. A bad
  // command line exits with 2, while setup failures in Run exit with 1.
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
