// One sub-device as the adapter serves it: the driver the adapter would make
// for its configuration, the queries that driver sends, and the decoding of
// an answer by that driver, with the driver's own words about it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/product/product.h"
#include "iot-trace/frame_reading.h"

namespace iot_trace {

struct SubDevice {
  adapter::orvex::IOTConfig config;
  std::string model;  // the driver's type name, empty without a driver
  Family family = Family::modbus;
  adapter::product::IProductPtr driver;
  std::vector<adapter::product::QueryMsg> queries;  // poll queries, then those after a command
  std::string problem;                              // why there is no driver
};

// The driver the adapter makes for `config` (vendor registry, then the URI).
std::shared_ptr<const SubDevice> MakeSubDevice(const adapter::orvex::IOTConfig& config);

// The driver's query whose frame is `frame` (case ignored), or nullptr.
const adapter::product::QueryMsg* FindQuery(const SubDevice& device, const std::string& frame);

struct Decoded {
  bool ok = false;           // the driver made a status or environment record of it
  bool environment = false;  // an environment record: reported as presence and readings
  nlohmann::ordered_json values = nlohmann::ordered_json::object();  // the record's members as reported
  std::string text;                                                  // "on, not in local mode, power 1234"
  std::vector<std::string> driverSaid;                               // what the driver logged while decoding
};

// Decodes `answer` with the device's driver as the adapter does: with the
// query the request was made from.
Decoded DecodeAnswer(const SubDevice& device, uint16_t subId, const adapter::product::QueryMsg* query,
                     const std::string& answer);

// The record's values in words, with their units: "on, not in local mode",
// "energy 134.12 kWh", "temperature 22.5 °C".
std::string DescribeValues(const nlohmann::ordered_json& values);

// Collects what is logged (warnings and worse) while it lives: what a driver
// says about a frame.
class DriverWords {
 public:
  DriverWords();
  ~DriverWords();
  DriverWords(const DriverWords&) = delete;
  DriverWords& operator=(const DriverWords&) = delete;
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  int handle_;
};

}  // namespace iot_trace
