/*
 * Parses the iot-trace command line into Options. The first argument picks the command. Each later
 * argument is then a help flag, --json, a positional, or a --name with its value, which a table of
 * setters checks and stores. Parsing stops at the first error, and its text goes into
 * ParsedOptions::error. After all arguments are read, Check applies the rules that span several
 * options: decode's vendor, product and frame, and the gateway of a config given without one.
 */
#include "iot-trace/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace iot_trace {
namespace {

// Accepts only text that is wholly a decimal int within [low, high]. Trailing characters, overflow
// or an out-of-range value return false and leave `out` unchanged. For example, "86400" passes for
// 0..86400, but "12s" and "86401" fail.
bool ToNumber(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

// Stores the address only when ParseListenAddress yields one. Otherwise `listen` keeps its
// default, and the false result makes ParseOptions report the value as invalid.
bool ToListen(const std::string& text, Options& options) {
  const auto parsed = adapter::http::ParseListenAddress(text);
  if (parsed.address) options.listen = *parsed.address;
  return parsed.address.has_value();
}

// Range-checks against 0..65535 before narrowing, so the cast never wraps. It sets the optional,
// so a given 0 differs from an option left out.
bool ToId(const std::string& text, std::optional<uint16_t>& out) {
  int value = 0;
  if (!ToNumber(text, 0, 65535, value)) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

// "GATEWAY=FILE", or "FILE" for the one gateway of --gateway.
bool ToConfig(const std::string& text, Options& options) {
  // Splits at the first '=', so the file part may itself hold '='. For example, "gw1=a=b.json"
  // gives gateway "gw1" and file "a=b.json". A bare "f.json" gets an empty gateway, which Check
  // fills in later.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    options.configs.push_back({"", text});
  } else {
    options.configs.push_back({text.substr(0, equals), text.substr(equals + 1)});
  }
  // An empty file, as in "gw=" or "", fails. The entry is still pushed, but parsing stops at that
  // error.
  return !options.configs.back().file.empty();
}

using Setter = std::function<bool(const std::string&, Options&)>;

// Built once on first use and shared by all calls. Each setter stores its value and returns false
// for an unusable one, which ParseOptions reports as an invalid value.
const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"unix",
       [](const std::string& v, Options& o) {
         o.unixSocket = v;
         return !v.empty();
       }},
      {"gateway",
       [](const std::string& v, Options& o) {
         // Appends rather than replaces, so --gateway may be given several times to build the
         // filter.
         o.gateways.push_back(v);
         return !v.empty();
       }},
      {"id", [](const std::string& v, Options& o) { return ToId(v, o.id); }},
      {"config", ToConfig},
      {"summary-every", [](const std::string& v, Options& o) { return ToNumber(v, 0, 86400, o.summaryEvery); }},
      {"vendor", [](const std::string& v, Options& o) { return ToId(v, o.vendor); }},
      {"product", [](const std::string& v, Options& o) { return ToId(v, o.product); }},
      {"uri",
       [](const std::string& v, Options& o) {
         o.uri = v;
         return !v.empty();
       }},
      {"listen", ToListen},
  };
  return options;
}

// Returns an error text, or empty when the command line is usable. It runs after every argument is
// read, so --config may come before the --gateway it relies on.
std::string Check(Options& options, const std::vector<std::string>& positional) {
  using Command = Options::Command;
  if (options.command == Command::decode) {
    if (!options.vendor || !options.product) return "decode needs --vendor and --product";
    // decode takes the frame and an optional answer from the positionals; any other command
    // rejects every positional.
    if (positional.empty() || positional.size() > 2) return "decode takes a frame and, optionally, its answer";
    options.frame = positional[0];
    if (positional.size() == 2) options.answer = positional[1];
    return {};
  }
  if (!positional.empty()) return "unexpected argument: " + positional[0];
  for (auto& config : options.configs) {
    if (!config.gateway.empty()) continue;
    // A config without a gateway borrows the only --gateway; with none or several it is ambiguous.
    // For example, "--gateway a --config f.json" gives the config {a, f.json}.
    if (options.gateways.size() != 1) return "--config FILE needs GATEWAY=FILE, or exactly one --gateway";
    config.gateway = options.gateways[0];
  }
  return {};
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // No arguments or a help word return the default command, help, with no error.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") return parsed;
  if (args[0] == "watch") {
    options.command = Options::Command::watch;
  } else if (args[0] == "serve") {
    options.command = Options::Command::serve;
  } else if (args[0] == "decode") {
    options.command = Options::Command::decode;
  } else {
    parsed.error = "unknown command: " + args[0];
    return parsed;
  }
  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help anywhere after the command wins, and it returns before Check, so errors in the other
    // arguments are not reported.
    if (arg == "-h" || arg == "--help") {
      options.command = Options::Command::help;
      return parsed;
    }
    // --json is the only option that takes no value.
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    // Anything not starting with "--" is positional, including "-x".
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    // In "--name=value" the name ends at the first '='. Otherwise the next argument is taken as
    // the value, even if it starts with "--": for "--id --json", "--json" is the value of --id,
    // and ToNumber rejects it.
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
  // Reached only when every option was accepted; Check's empty result means success.
  parsed.error = Check(options, positional);
  return parsed;
}

std::string Usage() {
  return R"(usage: iot-trace watch [options]
       iot-trace serve [--listen [NAME@]ADDRESS:PORT] [--unix PATH] [--gateway G] [--config [G=]FILE]
       iot-trace decode --vendor V --product P [--uri URI] [--json] FRAME [ANSWER]

watch: a live, decoded view of the gateways' traffic on the adapter's broker
(127.0.0.1:8883, user web, password from IOT_ADAPTER_MQTT_PASSWORD or the file
named by IOT_ADAPTER_MQTT_PASSWORD_FILE). One line per exchange; a summary per
sub-device on Ctrl-C. It only subscribes: it never publishes.
  --unix PATH           connect through the broker's local socket instead
  --gateway G           only gateway G (repeatable)
  --id N                only sub-device N
  --config [G=]FILE     sub-device list of gateway G from a saved IotCfg body
                        (G may be left out with exactly one --gateway)
  --summary-every N     print the summary every N seconds as well
  --json                one JSON object per line

serve: the same watch as a live page of the building for a browser: every
gateway and sub-device, its values, answers and failures, and its recent
exchanges. Read-only, like watch.
  --listen [NAME@]ADDRESS:PORT
                        where the page is served (default 127.0.0.1:8080;
                        an IPv4 or [IPv6] address: anything but loopback
                        opens it to the network). Requests must name the
                        server by an address, localhost or NAME.
  --unix, --gateway, --config as for watch

decode: the same decoding for a query frame and its answer copied from a
log, with the driver of vendor V, product P. The device address comes from
--uri (as in the IotCfg), else from the frame.
)";
}

}  // namespace iot_trace
