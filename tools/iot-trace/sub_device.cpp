/*
 * Builds a SubDevice from a configuration the way the adapter would: a driver from the vendor and
 * product registry, its URI, then its queries. It then decodes answers with that driver and puts
 * the resulting record into words. DriverWords registers a log observer for its own lifetime, so
 * the warnings a driver logs while being set up or decoding are reported with the result. Decoding
 * marshals the driver's record to JSON and drops its id, and DescribeValues turns each block's
 * members into short phrases with units.
 */
#include "iot-trace/sub_device.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <strings.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "adapter/lib/log/log.h"
#include "adapter/lib/orvex/ctrl.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/json_encode.h"
#include "adapter/lib/orvex/status.h"
#include "iot/device/new_product.h"

namespace iot_trace {
namespace {

using Json = nlohmann::ordered_json;
namespace orvex = adapter::orvex;

// The driver's type without its namespaces: "UEZ3SINGLE".
std::string ModelName(const adapter::product::IProduct& driver) {
  // The name of the driver's dynamic type, demangled when possible and the raw name otherwise.
  // Only the part after the last "::" is kept, so "iot::device::UEZ3SINGLE" gives "UEZ3SINGLE".
  const char* mangled = typeid(driver).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates with malloc, and free on a null result does nothing.
  std::free(demangled);
  const size_t last = name.rfind("::");
  return last == std::string::npos ? name : name.substr(last + 2);
}

// Joins the lines with "; ", for example {"a", "b"} gives "a; b"; no lines gives "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// Only 1 reads as on; any other number reads as off.
std::string SwitchWord(const Json& value) { return value.get<int>() == 1 ? "on" : "off"; }

std::string LocalWord(const Json& value) { return value.get<bool>() ? "in local mode" : "not in local mode"; }

// The curtain motor's run state as the driver decodes it.
std::string CurtainRunWord(const Json& value) {
  // 1 is opening, 2 is stopped, and any other value is closing.
  switch (value.get<int>()) {
    case 1:
      return "opening";
    case 2:
      return "stopped";
    default:
      return "closing";
  }
}

// Environment readings: name as shown, divisor, unit.
struct Reading {
  std::string_view key;
  std::string_view name;
  double divisor;
  std::string_view unit;
};
// A divisor of 10 means the value is stored in tenths: a temperature of 225 shows as "temperature
// 22.5 °C".
constexpr Reading kReadings[] = {
    {"temperature", "temperature", 10, "°C"},
    {"humidity", "humidity", 10, "%"},
    {"co2", "co2", 1, "ppm"},
    {"ch2o", "ch2o", 1, "µg/m³"},
    {"tvoc", "tvoc", 1, "µg/m³"},
    {"pm2dot5", "pm2.5", 1, "µg/m³"},
    {"pm10", "pm10", 1, "µg/m³"},
};

std::string DescribeReading(const std::string& key, const Json& value) {
  for (const auto& reading : kReadings) {
    if (reading.key != key) continue;
    // A divisor of 1 prints the value as a whole number, such as "co2 612 ppm".
    if (reading.divisor == 1) return fmt::format("{} {} {}", reading.name, value.get<int64_t>(), reading.unit);
    return fmt::format("{} {:.1f} {}", reading.name, value.get<double>() / reading.divisor, reading.unit);
  }
  // A key not in the table is shown with its raw JSON.
  return fmt::format("{} {}", key, value.dump());
}

void Add(std::vector<std::string>& words, std::string word) { words.push_back(std::move(word)); }

}  // namespace

// Keeps lines logged at Warn or any level ordered before it, each without one trailing newline.
// The observer is active from construction until the destructor removes it.
DriverWords::DriverWords()
    : handle_(adapter::log::AddObserver([this](adapter::log::Level level, std::string_view text) {
        if (level > adapter::log::Level::Warn) return;
        std::string line(text);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines_.push_back(std::move(line));
      })) {}

// Removing the observer here stops the log from calling a lambda that points at a destroyed
// object.
DriverWords::~DriverWords() { adapter::log::RemoveObserver(handle_); }

std::shared_ptr<const SubDevice> MakeSubDevice(const orvex::IOTConfig& config) {
  auto device = std::make_shared<SubDevice>();
  device->config = config;
  // Collects from here on, so what SetURI logs goes into the problem text.
  DriverWords words;
  auto driver = iot::device::newProduct(config.VendorID, config.ProductID);
  // Without a driver, the device keeps an empty model and a null driver, and DecodeAnswer then
  // returns a Decoded with ok false.
  if (!driver) {
    device->problem = fmt::format("no driver for vendor {} product {}", config.VendorID, config.ProductID);
    return device;
  }
  device->model = ModelName(*driver);
  device->family = FamilyOf(device->model);
  if (const adapter::Error error = driver->SetURI(config.URI)) {
    device->problem = fmt::format("address \"{}\" refused: {} ({})", config.URI, error.text(), Joined(words.take()));
    return device;
  }
  // Poll queries come first, from a null command. The queries sent after an empty command are
  // appended only if FindQuery finds no query with the same frame already in the list.
  device->queries = driver->GetQueryCMD(nullptr);
  const orvex::IOTCtrl command;
  for (auto& query : driver->GetQueryCMD(&command)) {
    if (!FindQuery(*device, query.Msg)) device->queries.push_back(std::move(query));
  }
  // The driver is stored only after its URI was accepted.
  device->driver = std::move(driver);
  return device;
}

const adapter::product::QueryMsg* FindQuery(const SubDevice& device, const std::string& frame) {
  for (const auto& query : device.queries) {
    // Comparing sizes first skips strcasecmp for frames that cannot match.
    if (query.Msg.size() == frame.size() && strcasecmp(query.Msg.c_str(), frame.c_str()) == 0) return &query;
  }
  return nullptr;
}

Decoded DecodeAnswer(const SubDevice& device, uint16_t subId, const adapter::product::QueryMsg* query,
                     const std::string& answer) {
  Decoded decoded;
  // Without a driver: ok false, no values, nothing said.
  if (!device.driver) return decoded;
  DriverWords words;
  try {
    const orvex::IMessagePtr record = device.driver->UnPackToOrvex(subId, answer, query);
    std::string body;
    // Only status and environment records give values; any other record, or none, leaves ok false.
    if (const auto* status = dynamic_cast<const orvex::IOTStatus*>(record.get())) {
      body = orvex::Marshal(*status).first;
    } else if (const auto* readings = dynamic_cast<const orvex::DevEnvStatus*>(record.get())) {
      body = orvex::Marshal(*readings).first;
      decoded.environment = true;
    }
    if (!body.empty()) {
      decoded.ok = true;
      decoded.values = Json::parse(body);
      // The record's id is removed from the values.
      decoded.values.erase("id");
      decoded.text = DescribeValues(decoded.values);
    }
  } catch (const std::exception& failure) {
    // An exception from the driver becomes one more line of what it said, not a failure of the
    // trace.
    decoded.driverSaid.push_back(std::string("failure in the driver: ") + failure.what());
  }
  auto said = words.take();
  // Logged lines go first, before any failure line added above.
  decoded.driverSaid.insert(decoded.driverSaid.begin(), said.begin(), said.end());
  return decoded;
}

// Walks the top-level blocks in their stored order and skips members that are not objects and
// values that are null. For example, {"light":{"switch":1,"local_opt":false}} gives "on, not in
// local mode".
std::string DescribeValues(const Json& values) {
  std::vector<std::string> words;
  for (const auto& [block, members] : values.items()) {
    if (!members.is_object()) continue;
    for (const auto& [key, value] : members.items()) {
      if (value.is_null()) continue;
      if (block == "envs") {
        Add(words, DescribeReading(key, value));
      } else if (key == "local_opt") {
        Add(words, LocalWord(value));
      } else if (key == "switch") {
        Add(words, block == "curtain" ? CurtainRunWord(value) : SwitchWord(value));
      } else if (key == "percent") {
        Add(words, fmt::format("at {} %", value.get<int>()));
      } else if (key == "positive_power") {
        Add(words, fmt::format("energy {:.2f} kWh", value.get<double>()));
      } else if (key == "mode_id") {
        Add(words, fmt::format("mode {}", value.get<int>()));
      } else if (key == "status") {
        // A water block's status reads as "leak N"; any other block is named as it is.
        Add(words, fmt::format("{} {}", block == "water" ? "leak" : block, value.get<int>()));
      } else {
        Add(words, fmt::format("{} {}", key, value.dump()));
      }
    }
  }
  // Also the answer when every value was null or no block was an object.
  if (words.empty()) return "no values";
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

}  // namespace iot_trace
