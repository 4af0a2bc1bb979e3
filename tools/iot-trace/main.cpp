// iot-trace: the adapter's decoding of device frames, for troubleshooting:
// frames copied from a log (decode).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter/lib/log/log.h"
#include "iot-trace/decode.h"
#include "iot-trace/options.h"

namespace {

using namespace iot_trace;

constexpr int kUsageError = 2;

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
    case Options::Command::help: break;
  }
  std::fputs(Usage().c_str(), stdout);
  return 0;
}
