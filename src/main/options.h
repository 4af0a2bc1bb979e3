// The command line: -log and, opt-in, -metrics, with the usual flag-parser
// behaviour.
#pragma once

#include <string>
#include <vector>

namespace iot::main {

// Kept on purpose: docs/compatibility.md#quirks (debug, whatever the usage says)
inline constexpr const char* kLogOptionDefault = "debug";
inline constexpr const char* kLogOptionUsage = "set log level, fatal, error, warn, debug, trace, default info";
// Added: docs/compatibility.md#added
inline constexpr const char* kMetricsOptionUsage =
    "serve Prometheus metrics at http://ADDRESS:PORT/metrics, e.g. 127.0.0.1:9464; with NAME@, scrapers may call the "
    "host NAME as well; no port is opened without it";

struct Options {
  std::string logLevel = kLogOptionDefault;
  std::string metricsAddress;  // empty: no metrics, no port
};

// What parsing decided: go on with the options, or end with an exit status
// after the usage was printed.
struct ParseResult {
  Options options;
  bool exit = false;
  int exitStatus = 0;
  std::string output;  // usage and error text for standard error
};

// `args` without the program name. Parsing stops at the first argument that is
// not an option.
ParseResult ParseOptions(const std::string& program, const std::vector<std::string>& args);

// A command line refused for `error`: the error and the usage, exit status 2.
ParseResult Refuse(const std::string& program, const std::string& error);

}  // namespace iot::main
