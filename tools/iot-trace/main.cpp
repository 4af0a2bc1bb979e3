// iot-trace: a live, decoded view of the gateways' traffic on the adapter's
// broker (watch), the same as a live page of the building (serve), and the
// same decoding of frames copied from a log (decode).
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/config.h"
#include "adapter/lib/runtime/task.h"
#include "iot-trace/building.h"
#include "iot-trace/decode.h"
#include "iot-trace/options.h"
#include "iot-trace/page.h"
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

// A sub-device list (an IotCfg body) saved in a file.
std::optional<adapter::orvex::IOTConfigList> LoadConfig(const SavedConfig& saved) {
  std::ifstream file(saved.file, std::ios::binary);
  std::stringstream body;
  body << file.rdbuf();
  adapter::orvex::IOTConfigList list;
  if (!file || list.Unpack(body.str())) {
    Notice("cannot read a sub-device list (IotCfg body) from " + saved.file);
    return std::nullopt;
  }
  return list;
}

bool Wanted(const Options& options, const Exchange& exchange) {
  if (!options.gateways.empty() &&
      std::find(options.gateways.begin(), options.gateways.end(), exchange.gateway) == options.gateways.end()) {
    return false;
  }
  return !options.id || !exchange.id || *exchange.id == *options.id;
}

// Ends with the loop.
adapter::runtime::Task<> EveryTick(std::chrono::milliseconds period, std::function<void()> work) {
  for (;;) {
    co_await adapter::runtime::Sleep(period);
    work();
  }
}

// What watch and serve share: the broker password, a tracker fed by a watch
// of the broker, the saved sub-device lists, and a loop that runs until
// Ctrl-C.
class Watcher {
 public:
  explicit Watcher(Tracker::Sink sink) : tracker_(std::move(sink)) {}

  Tracker& tracker() { return tracker_; }
  asio::io_context& loop() { return loop_; }

  // `configured` (may be empty) hears of each list as well.
  bool loadConfigs(const Options& options,
                   const std::function<void(const std::string&, const adapter::orvex::IOTConfigList&)>& configured) {
    for (const auto& saved : options.configs) {
      const auto list = LoadConfig(saved);
      if (!list) return false;
      tracker_.configure(saved.gateway, *list, WallClock::now());
      if (configured) configured(saved.gateway, *list);
    }
    return true;
  }

  // Reads the password and starts watching (once the loop runs); false when
  // there is no password.
  bool start(const Options& options, bool commands, WatchEvents events) {
    const auto password = iot::main::ReadSecret(iot::main::kPasswordSetting);
    if (!password.value) {
      Notice(password.error);
      return false;
    }
    watch_.emplace(loop_.get_executor(), WatchSettings{options.unixSocket, *password.value, options.gateways, commands},
                   std::move(events));
    watch_->start();
    return true;
  }

  // Runs until Ctrl-C.
  void run(const std::function<void()>& atEnd) {
    const auto keepRunning = asio::make_work_guard(loop_);
    adapter::runtime::Spawn(loop_.get_executor(), EveryTick(kExpiryTick, [this] { tracker_.expire(Clock::now()); }));
    asio::signal_set stop(loop_, SIGINT, SIGTERM);
    stop.async_wait([&](const std::error_code& error, int) {
      if (error) return;
      if (atEnd) atEnd();
      loop_.stop();
    });
    loop_.run();
  }

 private:
  asio::io_context loop_{1};
  Tracker tracker_;
  std::optional<Watch> watch_;
};

int WatchBroker(const Options& options) {
  const bool colour = ColourWanted(options);
  Summary summary;
  Watcher watcher([&](const Exchange& exchange) {
    if (!Wanted(options, exchange)) return;
    summary.add(exchange);
    Print((options.json ? FormatJson(exchange) : FormatText(exchange, colour)) + "\n");
  });
  if (!watcher.loadConfigs(options, nullptr)) return 1;
  const auto printSummary = [&] {
    if (!options.json) Print("\n");
    Print(options.json ? summary.json() : summary.text());
  };
  if (options.summaryEvery > 0) {
    adapter::runtime::Spawn(watcher.loop().get_executor(),
                            EveryTick(std::chrono::seconds(options.summaryEvery), printSummary));
  }

  WatchEvents events;
  events.message = [&](const std::string& topic, const std::string& body) {
    watcher.tracker().take(topic, body, Clock::now(), WallClock::now());
  };
  events.notice = Notice;
  if (!watcher.start(options, false, std::move(events))) return 1;
  watcher.run(printSummary);
  return 0;
}

int ServeBuilding(const Options& options) {
  // The building and its page are made from the watcher's tracker and loop;
  // the tracker's exchanges reach them once they exist.
  Building* building = nullptr;
  BuildingPage* page = nullptr;
  Watcher watcher([&](const Exchange& exchange) {
    building->add(exchange);
    page->changed();
  });
  Building buildingOfPage(watcher.tracker());
  building = &buildingOfPage;
  BuildingPage pageOfBuilding(watcher.loop().get_executor(), buildingOfPage, Notice);
  page = &pageOfBuilding;
  const auto configured = [&](const std::string& gateway, const adapter::orvex::IOTConfigList& list) {
    building->configure(gateway, list, WallClock::now());
  };
  if (!watcher.loadConfigs(options, configured)) return 1;

  bool watching = false;
  WatchEvents events;
  events.message = [&](const std::string& topic, const std::string& body) {
    watcher.tracker().take(topic, body, Clock::now(), WallClock::now());
    building->take(topic, body, WallClock::now());
    page->changed();
  };
  events.state = [&](bool now) { watching = now; };
  events.notice = [&](const std::string& line) {
    Notice(line);
    page->brokerState(watching, line);
  };
  if (!watcher.start(options, true, std::move(events))) return 1;
  if (const adapter::Error failed = page->listen(options.listen)) {
    Notice(failed.text());
    return 1;
  }
  Notice("serving the building page on http://" + options.listen.text() + "/");
  watcher.run(nullptr);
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
    case Options::Command::decode:
      return Decode(parsed.options);
    case Options::Command::watch:
      return WatchBroker(parsed.options);
    case Options::Command::serve:
      return ServeBuilding(parsed.options);
    case Options::Command::help:
      break;
  }
  std::fputs(Usage().c_str(), stdout);
  return 0;
}
