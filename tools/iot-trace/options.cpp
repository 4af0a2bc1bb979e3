#include "iot-trace/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace iot_trace {
namespace {

bool ToNumber(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

bool ToId(const std::string& text, std::optional<uint16_t>& out) {
  int value = 0;
  if (!ToNumber(text, 0, 65535, value)) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

using Setter = std::function<bool(const std::string&, Options&)>;

const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"vendor", [](const std::string& v, Options& o) { return ToId(v, o.vendor); }},
      {"product", [](const std::string& v, Options& o) { return ToId(v, o.product); }},
      {"uri", [](const std::string& v, Options& o) { o.uri = v; return !v.empty(); }},
  };
  return options;
}

std::string Check(Options& options, const std::vector<std::string>& positional) {
  if (!options.vendor || !options.product) return "decode needs --vendor and --product";
  if (positional.empty() || positional.size() > 2) return "decode takes a frame and, optionally, its answer";
  options.frame = positional[0];
  if (positional.size() == 2) options.answer = positional[1];
  return {};
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") return parsed;
  if (args[0] == "decode") {
    options.command = Options::Command::decode;
  } else {
    parsed.error = "unknown command: " + args[0];
    return parsed;
  }
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.command = Options::Command::help;
      return parsed;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      parsed.error = "--" + name + " needs a value";
      return parsed;
    }
    const auto setter = ValueOptions().find(name);
    if (setter == ValueOptions().end()) {
      parsed.error = "unknown option: --" + name;
      return parsed;
    }
    if (!setter->second(value, options)) {
      parsed.error = "invalid value for --" + name + ": " + value;
      return parsed;
    }
  }
  parsed.error = Check(options, positional);
  return parsed;
}

std::string Usage() {
  return R"(usage: iot-trace decode --vendor V --product P [--uri URI] [--json] FRAME [ANSWER]

decode: a query frame and its answer copied from a log, decoded with the driver of vendor V, product P. The device address comes from
--uri (as in the IotCfg), else from the frame.
)";
}

}  // namespace iot_trace
