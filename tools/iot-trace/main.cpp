// iot-trace: a live, decoded view of the gateways' traffic on the adapter's
// broker (watch), and the same decoding of frames copied from a log (decode).
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/config.h"
#include "iot-trace/decode.h"
#include "iot-trace/options.h"
#include "iot-trace/summary.h"
#include "iot-trace/tracker.h"
#include "iot-trace/watch.h"
#include "main/secrets.h"

namespace {

using namespace iot_trace;

constexpr int kUsageError = 2;
// The tracker looks for answers and reports that are overdue this often.
constexpr auto kExpiryTick = std::chrono::milliseconds(250);

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Notice(const std::string& text) { std::fprintf(stderr, "iot-trace: %s\n", text.c_str()); }

bool ColourWanted(const Options& options) {
  return !options.json && ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

// The drivers log what they build and refuse; the tracer shows those words
// next to the exchange instead of in a log of its own.
void QuietDrivers() {
  adapter::log::SetStandardError(false);
  adapter::log::SetLevel(adapter::log::Level::Warn);
}

int Decode(const Options& options) {
  const OfflineResult result =
      DecodeOffline({*options.vendor, *options.product, options.uri, options.frame, options.answer});
  if (!result.error.empty()) {
    Notice(result.error);
    return kUsageError;
  }
  Print((options.json ? FormatJson(result.exchange) : FormatText(result.exchange, ColourWanted(options))) + "\n");
  return result.exchange.failed() ? 1 : 0;
}

bool LoadConfig(const SavedConfig& saved, Tracker& tracker) {
  std::ifstream file(saved.file, std::ios::binary);
  std::stringstream body;
  body << file.rdbuf();
  adapter::orvex::IOTConfigList list;
  if (!file || list.Unpack(body.str())) {
    Notice("cannot read a sub-device list (IotCfg body) from " + saved.file);
    return false;
  }
  tracker.configure(saved.gateway, list, WallClock::now());
  return true;
}

bool Wanted(const Options& options, const Exchange& exchange) {
  if (!options.gateways.empty() &&
      std::find(options.gateways.begin(), options.gateways.end(), exchange.gateway) == options.gateways.end()) {
    return false;
  }
  return !options.id || !exchange.id || *exchange.id == *options.id;
}

void EveryTick(asio::steady_timer& timer, std::chrono::milliseconds period, std::function<void()> work) {
  timer.expires_after(period);
  timer.async_wait([&timer, period, work = std::move(work)](const std::error_code& error) {
    if (error) return;
    work();
    EveryTick(timer, period, work);
  });
}

int WatchBroker(const Options& options) {
  const auto password = iot::main::ReadSecret(iot::main::kPasswordSetting);
  if (!password.value) {
    Notice(password.error);
    return 1;
  }
  const bool colour = ColourWanted(options);
  Summary summary;
  Tracker tracker([&](const Exchange& exchange) {
    if (!Wanted(options, exchange)) return;
    summary.add(exchange);
    Print((options.json ? FormatJson(exchange) : FormatText(exchange, colour)) + "\n");
  });
  for (const auto& saved : options.configs) {
    if (!LoadConfig(saved, tracker)) return 1;
  }
  const auto printSummary = [&] {
    if (!options.json) Print("\n");
    Print(options.json ? summary.json() : summary.text());
  };

  asio::io_context loop(1);
  const auto keepRunning = asio::make_work_guard(loop);
  iot_trace::Watch watch(loop.get_executor(), {options.unixSocket, *password.value, options.gateways}, tracker,
                         Notice);
  watch.start();

  asio::steady_timer expiry(loop);
  EveryTick(expiry, kExpiryTick, [&] { tracker.expire(Clock::now()); });
  asio::steady_timer summaryTimer(loop);
  if (options.summaryEvery > 0) EveryTick(summaryTimer, std::chrono::seconds(options.summaryEvery), printSummary);

  asio::signal_set stop(loop, SIGINT, SIGTERM);
  stop.async_wait([&](const std::error_code& error, int) {
    if (error) return;
    printSummary();
    loop.stop();
  });
  loop.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    Notice(parsed.error);
    std::fputs(Usage().c_str(), stderr);
    return kUsageError;
  }
  QuietDrivers();
  switch (parsed.options.command) {
    case Options::Command::decode: return Decode(parsed.options);
    case Options::Command::watch: return WatchBroker(parsed.options);
    case Options::Command::help: break;
  }
  std::fputs(Usage().c_str(), stdout);
  return 0;
}
