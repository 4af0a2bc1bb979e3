// Process entry: options, logger, secrets, then the services in a fixed order.
#include <malloc.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/mqtt/service.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/system/utils/md5.h"
#include "iot/device/service.h"
#include "iot/manager/service.h"
#include "iot/server/watchdog.h"
#include "main/options.h"
#include "main/secrets.h"

namespace {

void logInit(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = iot::main::ParseOptions(argv[0], args);
  if (parsed.exit) {
    std::fputs(parsed.output.c_str(), stderr);
    std::exit(parsed.exitStatus);
  }
  adapter::log::SetLevel(adapter::log::ParseLevel(parsed.options.logLevel));
  adapter::log::SetColour(::isatty(STDERR_FILENO) == 1);
}

std::string RequireSecret(const char* name) {
  auto secret = iot::main::ReadSecret(name);
  if (!secret.value) {
    std::fprintf(stderr, "iot-adapter: %s\n", secret.error.c_str());
    std::exit(1);
  }
  return *secret.value;
}

// A key of another form would sign every frame in a way no gateway accepts.
std::string RequireSignKey() {
  std::string key = RequireSecret(iot::main::kSignKeySetting);
  if (const std::string problem = adapter::protocol::sign::KeyProblem(key); !problem.empty()) {
    std::fprintf(stderr, "iot-adapter: %s: the signing key %s\n", iot::main::kSignKeySetting, problem.c_str());
    std::exit(1);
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

// The start-up order: the watchdog, the device service with its first
// connection attempt, then both services.
adapter::runtime::Task<> StartServices(adapter::mqtt::service& connections) {
  const adapter::runtime::Executor loop = co_await asio::this_coro::executor;
  iot::server::Initialize(loop);
  co_await iot::device::Initialize(connections);
  iot::manager::RunAllService(loop);
}

}  // namespace

int main(int argc, char** argv) {
  releaseLargeBuffers();
  logInit(argc, argv);
  std::string password = RequireSecret(iot::main::kPasswordSetting);
  adapter::protocol::sign::SetKey(RequireSignKey());
  if (!adapter::utils::Md5Works()) {
    std::fprintf(stderr, "iot-adapter: MD5 is not available from OpenSSL: frames cannot be signed\n");
    std::exit(1);
  }

  // One loop carries all of the adapter's work; it runs on this thread for the
  // life of the process, which ends only when a signal ends it.
  asio::io_context loop(1);
  const auto keepRunning = asio::make_work_guard(loop);
  adapter::mqtt::PublishQueue publishQueue;
  adapter::mqtt::service connections(loop.get_executor(), publishQueue, std::move(password));
  adapter::runtime::Spawn(loop.get_executor(), StartServices(connections));
  loop.run();
  return 0;
}
