// Process entry: options, logger, secrets, then the services in a fixed order.
#include <malloc.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/http/listen_address.h"
#include "adapter/lib/log/log.h"
#include "adapter/lib/log/standard_error.h"
#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/mqtt/service.h"
#include "adapter/lib/notify/notifier.h"
#include "adapter/lib/notify/service_manager.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/system/utils/md5.h"
#include "iot/device/service.h"
#include "iot/health/metrics_endpoint.h"
#include "iot/health/metrics_page.h"
#include "iot/health/snapshot.h"
#include "iot/manager/service.h"
#include "iot/server/watchdog.h"
#include "main/options.h"
#include "main/secrets.h"
#include "main/termination.h"

namespace {

// Sets the log up from the command line; returns where -metrics serves, if
// it was given. A refused command line ends the process.
std::optional<adapter::http::ListenAddress> logInit(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = iot::main::ParseOptions(argv[0], args);
  std::optional<adapter::http::ListenAddress> metricsAddress;
  if (!parsed.exit && !parsed.options.metricsAddress.empty()) {
    auto address = adapter::http::ParseListenAddress(parsed.options.metricsAddress);
    if (address.error) parsed = iot::main::Refuse(argv[0], "-metrics: " + std::string(address.error.text()));
    metricsAddress = address.address;
  }
  if (parsed.exit) {
    std::fputs(parsed.output.c_str(), stderr);
    std::exit(parsed.exitStatus);
  }
  adapter::log::SetLevel(adapter::log::ParseLevel(parsed.options.logLevel));
  adapter::log::SetColour(::isatty(STDERR_FILENO) == 1);
  return metricsAddress;
}

// A fatal start-up error: the log lines still waiting go first, then the
// reason, then the exit.
[[noreturn]] void Fail(const std::string& reason) {
  adapter::log::FlushStandardError();
  std::fprintf(stderr, "iot-adapter: %s\n", reason.c_str());
  std::exit(1);
}

std::string RequireSecret(const char* name) {
  auto secret = iot::main::ReadSecret(name);
  if (!secret.value) Fail(secret.error);
  return *secret.value;
}

// A key of another form would sign every frame in a way no gateway accepts.
std::string RequireSignKey() {
  std::string key = RequireSecret(iot::main::kSignKeySetting);
  if (const std::string problem = adapter::protocol::sign::KeyProblem(key); !problem.empty()) {
    Fail(std::string(iot::main::kSignKeySetting) + ": the signing key " + problem);
  }
  return key;
}

// Fixed thresholds turn off glibc's raising of them after the first large
// body is freed: large bodies then always come from, and go back to, the
// system, so a burst of them leaves no resident memory behind.
void releaseLargeBuffers() {
  constexpr int kLargeBuffer = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  mallopt(M_TRIM_THRESHOLD, kLargeBuffer);
}

// What the start-up is given, made by main for the life of the process.
struct Owned {
  adapter::mqtt::service& connections;
  iot::manager::Registry& services;
  const adapter::protocol::sign::Signer& signer;
  adapter::metrics::Histogram& answerSeconds;
};

// What the start-up makes once the device service exists; main keeps it for
// the life of the process.
struct Started {
  std::shared_ptr<iot::device::service> devices;
  std::unique_ptr<iot::health::MetricsEndpoint> metrics;  // with -metrics
};

// Under systemd (NOTIFY_SOCKET): ready, then the watchdog's pings and the
// status line from the loop.
void TellServiceManager(const adapter::runtime::Executor& loop, std::shared_ptr<const iot::device::service> devices,
                        const adapter::mqtt::service& connections) {
  auto notifier = adapter::notify::Notifier::FromEnvironment();
  if (!notifier) return;
  const auto shared = std::make_shared<const adapter::notify::Notifier>(std::move(*notifier));
  shared->send(adapter::notify::kReady);
  if (const auto period = adapter::notify::WatchdogPeriodFromEnvironment()) {
    adapter::runtime::Spawn(loop, adapter::notify::PingWatchdog(shared, *period));
  }
  adapter::runtime::Spawn(loop, adapter::notify::ReportStatus(shared, [devices, &connections] {
                            return iot::health::StatusLine(iot::health::Snapshot(*devices, connections));
                          }));
}

// The start-up order: the watchdog, the device service with its first
// connection attempt, the metrics endpoint (-metrics), then both services.
// The adapter is ready once the first attempt has ended, whatever its
// outcome: it retries by itself. A metrics port it cannot have ends the
// start-up.
adapter::runtime::Task<> StartServices(Owned owned, std::optional<adapter::http::ListenAddress> metricsAddress,
                                       Started& started) {
  const adapter::runtime::Executor loop = co_await asio::this_coro::executor;
  iot::server::Initialize(loop, owned.services);
  // Answer times are taken (a clock read per answer) only for the metrics.
  started.devices = co_await iot::device::Initialize(owned.connections, owned.services, owned.signer,
                                                     metricsAddress ? &owned.answerSeconds : nullptr);
  if (metricsAddress) {
    started.metrics =
        std::make_unique<iot::health::MetricsEndpoint>(loop, started.devices, owned.connections, owned.answerSeconds);
    if (const adapter::Error failed = started.metrics->listen(*metricsAddress)) {
      Fail("-metrics " + metricsAddress->text() + ": " + failed.text());
    }
  }
  TellServiceManager(loop, started.devices, owned.connections);
  owned.services.RunAllService(loop);
}

}  // namespace

int main(int argc, char** argv) {
  // A broker, an HTTP client or a log reader that goes away is a failed
  // write to handle, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  releaseLargeBuffers();
  const auto metricsAddress = logInit(argc, argv);
  // One loop carries all of the adapter's work; it runs on this thread for the
  // life of the process, which ends only when a signal ends it. It writes the
  // log too: a reader of standard error that stalls must not stall it.
  asio::io_context loop(1);
  adapter::log::WriteStandardErrorOn(loop.get_executor());
  const iot::main::TerminationSignals termination(loop.get_executor());
  std::string password = RequireSecret(iot::main::kPasswordSetting);
  const adapter::protocol::sign::Signer signer(RequireSignKey());
  if (!adapter::utils::Md5Works()) Fail("MD5 is not available from OpenSSL: frames cannot be signed");

  const auto keepRunning = asio::make_work_guard(loop);
  adapter::mqtt::PublishQueue publishQueue;
  adapter::mqtt::service connections(loop.get_executor(), publishQueue, std::move(password));
  iot::manager::Registry services;
  adapter::metrics::Histogram answerSeconds(iot::health::AnswerSecondsBounds());
  Started started;
  adapter::runtime::Spawn(loop.get_executor(),
                          StartServices(Owned{connections, services, signer, answerSeconds}, metricsAddress, started));
  loop.run();
  return 0;
}
