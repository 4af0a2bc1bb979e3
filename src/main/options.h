// The command line: one option, -log, with the usual flag-parser behaviour.
#pragma once

#include <string>
#include <vector>

namespace iot::main {

inline constexpr const char* kLogOptionDefault = "debug";
inline constexpr const char* kLogOptionUsage = "set log level, fatal, error, warn, debug, trace, default info";

struct Options {
  std::string logLevel = kLogOptionDefault;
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

}  // namespace iot::main
