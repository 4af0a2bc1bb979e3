/*
 * Parses the command line into Options. --help and --quiet are bare flags. Every other --name
 * looks up a setter in a static table that both stores and validates the value. The first failure
 * returns the options parsed so far with an error text. Once every argument is taken,
 * CheckCombination tests the options that depend on each other, and Usage supplies the help text.
 */
#include "gateway-sim/options.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <map>

namespace gateway_sim {
namespace {

// Accepts only a whole decimal int within [min, max], and out is left unchanged on failure. "8883"
// passes for the port, "88x" fails the end check, and "0" fails the port's minimum of 1.
bool ToInt(const std::string& text, int min, int max, int& out) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

bool ToShare(const std::string& text, double& out) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Written as a negation so that NaN, which from_chars can parse, is rejected: every comparison
  // with NaN is false.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1)) {
    return false;
  }
  out = value;
  return true;
}

using Setter = std::function<bool(const std::string&, Options&)>;

const std::map<std::string, Setter>& ValueOptions() {
  // Built once on first use. Each setter returns false for a bad value, and ParseOptions turns
  // that into an error naming the option.
  static const std::map<std::string, Setter> options{
      {"host",
       [](const std::string& v, Options& o) {
         o.host = v;
         return !v.empty();
       }},
      {"port", [](const std::string& v, Options& o) { return ToInt(v, 1, 65535, o.port); }},
      {"user",
       [](const std::string& v, Options& o) {
         // An empty user is allowed, and MqttLink then sets no username or password.
         o.user = v;
         return true;
       }},
      {"password-file",
       [](const std::string& v, Options& o) {
         o.passwordFile = v;
         return !v.empty();
       }},
      {"sign-key-file",
       [](const std::string& v, Options& o) {
         o.signKeyFile = v;
         return !v.empty();
       }},
      {"building",
       [](const std::string& v, Options& o) {
         o.buildingFile = v;
         return !v.empty();
       }},
      {"fleet",
       [](const std::string& v, Options& o) {
         // --fleet counts as given only when ParseFleetSize yields a value.
         o.fleet = ParseFleetSize(v);
         return o.fleet.has_value();
       }},
      {"fleet-type",
       [](const std::string& v, Options& o) {
         o.fleetType = v;
         return !v.empty();
       }},
      {"delay-ms", [](const std::string& v, Options& o) { return ToInt(v, 0, 600000, o.delayMs); }},
      {"drop", [](const std::string& v, Options& o) { return ToShare(v, o.drop); }},
      {"corrupt", [](const std::string& v, Options& o) { return ToShare(v, o.corrupt); }},
      {"summary-every", [](const std::string& v, Options& o) { return ToInt(v, 0, 86400, o.summaryEvery); }},
      {"duration", [](const std::string& v, Options& o) { return ToInt(v, 0, 31536000, o.duration); }},
  };
  return options;
}

std::string CheckCombination(const Options& options) {
  // With --help nothing else is required, so no combination is checked.
  if (options.help) return {};
  // At least one source of gateways is needed.
  if (options.buildingFile.empty() && !options.fleet) return "give --building FILE or --fleet NxM (or both)";
  if (!options.fleetType.empty() && !options.fleet) return "--fleet-type needs --fleet";
  return {};
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.options.help = true;
      continue;
    }
    if (arg == "--quiet") {
      parsed.options.quiet = true;
      continue;
    }
    // A bare word, or a single-dash option other than -h, ends parsing with an error.
    if (!arg.starts_with("--")) return {parsed.options, fmt::format("unexpected argument \"{}\"", arg)};
    const size_t equals = arg.find('=');
    // The name is the text between "--" and the first '=', or the rest of the argument:
    // "--port=1883" gives the name "port" and the value "1883".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    auto option = ValueOptions().find(name);
    if (option == ValueOptions().end()) return {parsed.options, fmt::format("unknown option --{}", name)};
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return {parsed.options, fmt::format("--{} needs a value", name)};
    }
    // A repeated option overwrites the earlier value.
    if (!option->second(value, parsed.options))
      return {parsed.options, fmt::format("bad value for --{}: \"{}\"", name, value)};
  }
  // This is reached only when every argument parsed, because early returns skip the combination
  // check.
  parsed.error = CheckCombination(parsed.options);
  return parsed;
}

std::string Usage() {
  // The defaults printed here repeat the initializers in Options and must be kept in step with
  // them by hand.
  return R"(usage: gateway-sim (--building FILE | --fleet NxM [--fleet-type TYPE]) [options]

Plays field gateways and their devices on an MQTT broker for the IoT adapter.

  --building FILE       building description (gateways and their sub-devices)
  --fleet NxM           also generate N gateways with M devices each
  --fleet-type TYPE     one device type for the fleet (e.g. EN512, UEZ3SINGLE);
                        default: a mix of the types polled with one query
  --host HOST           broker host (127.0.0.1)
  --port PORT           broker port (8883)
  --user USER           broker user (web)
  --password-file FILE  broker password; else IOT_ADAPTER_MQTT_PASSWORD or
                        the file named by IOT_ADAPTER_MQTT_PASSWORD_FILE
  --sign-key-file FILE  signing key to check tokens; else IOT_ADAPTER_SIGN_KEY
                        or the file named by IOT_ADAPTER_SIGN_KEY_FILE
  --delay-ms MS         answer each query after MS milliseconds (0)
  --drop SHARE          leave this share of queries unanswered, 0..1 (0)
  --corrupt SHARE       break the check bytes of this share of answers (0)
  --summary-every SEC   print the counters every SEC seconds, 0: never (10)
  --duration SEC        stop after SEC seconds, 0: run until SIGINT/SIGTERM (0)
  --quiet               print only the final summary
)";
}

}  // namespace gateway_sim
