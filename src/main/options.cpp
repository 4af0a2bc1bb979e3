/*
 * Walks the arguments left to right and accepts -name, --name, -name=value and -name value for the
 * two known flags. A later occurrence overwrites an earlier one. Help and every error return a
 * ParseResult that tells the caller to print its output and exit.
 */
#include "main/options.h"

#include <fmt/format.h>

namespace iot::main {
namespace {

// Kept on purpose: docs/compatibility.md#command-line
std::string Usage(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n  -log string\n    \t{} (default \"{}\")\n  -metrics [NAME@]ADDRESS:PORT\n    \t{}\n", program,
      kLogOptionUsage, kLogOptionDefault, kMetricsOptionUsage);
}

}  // namespace

ParseResult Refuse(const std::string& program, const std::string& error) {
  ParseResult result;
  result.exit = true;
  result.exitStatus = 2;
  result.output = error + "\n" + Usage(program);
  return result;
}

ParseResult ParseOptions(const std::string& program, const std::vector<std::string>& args) {
  ParseResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "a" or a lone "-" ends parsing, and the arguments after it are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option (a lone "-" included)
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string name = arg.substr(dashes);
    // Refuses, for example, "---x" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Refuse(program, "bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    // "-log=" gives an empty value with hasValue set, so the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      result.exit = true;
      result.exitStatus = 0;
      result.output = Usage(program);
      return result;
    }
    // This is checked after the split, so "-log=x" is the known flag log.
    if (name != "log" && name != "metrics") return Refuse(program, "flag provided but not defined: -" + name);
    if (!hasValue) {
      if (i + 1 >= args.size()) return Refuse(program, "flag needs an argument: -" + name);
      // The next argument is taken as it is, even if it starts with '-': "-log -metrics" sets the
      // log level to "-metrics".
      value = args[++i];
    }
    (name == "log" ? result.options.logLevel : result.options.metricsAddress) = value;
  }
  return result;
}

}  // namespace iot::main
