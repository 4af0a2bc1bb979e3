/*
 * Reads a building description from JSON text or a file into gateways and their sub-devices,
 * stopping at the first problem. Each error is prefixed with where it was found, counting from 1,
 * as in "building: gateway 2 device 3". Everything is read into a local Building and checked with
 * CheckBuilding, and only then moved into out, so out is unchanged whenever an error is returned.
 */
#include "gateway-sim/building.h"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace gateway_sim {
namespace {

using nlohmann::json;

// A key that is missing, not a whole number, negative or above 65535 is an error, and out is then
// left as it was.
adapter::Error ReadU16(const json& object, const char* key, uint16_t& out, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer() || it->get<int64_t>() < 0 ||
      it->get<int64_t>() > std::numeric_limits<uint16_t>::max()) {
    return adapter::Error(fmt::format("{}: \"{}\" must be a whole number from 0 to 65535", where, key));
  }
  out = it->get<uint16_t>();
  return {};
}

// A missing key that is not required is no error and leaves out as it was; a key that is present
// but not a string is an error even when it is not required.
adapter::Error ReadText(const json& object, const char* key, std::string& out, const std::string& where,
                        bool required) {
  auto it = object.find(key);
  if (it == object.end() && !required) return {};
  if (it == object.end() || !it->is_string())
    return adapter::Error(fmt::format("{}: \"{}\" must be a text", where, key));
  out = it->get<std::string>();
  return {};
}

adapter::Error ReadDevice(const json& item, const std::string& where, DeviceConfig& device) {
  if (!item.is_object()) return adapter::Error(where + ": must be an object");
  // All four numbers are required, checked in this order, and the first bad one ends the read.
  const std::pair<const char*, uint16_t*> numbers[] = {
      {"id", &device.id}, {"type", &device.type}, {"vID", &device.vendorID}, {"pID", &device.productID}};
  for (auto [key, target] : numbers) {
    if (auto error = ReadU16(item, key, *target, where)) return error;
  }
  if (auto error = ReadText(item, "name", device.name, where, true)) return error;
  return ReadText(item, "uri", device.uri, where, true);
}

// The name may be absent, but devices must be a list; an empty list gives a gateway with no
// sub-devices.
adapter::Error ReadGateway(const json& item, const std::string& where, GatewayConfig& gateway) {
  if (!item.is_object()) return adapter::Error(where + ": must be an object");
  if (auto error = ReadText(item, "id", gateway.id, where, true)) return error;
  if (auto error = ReadText(item, "name", gateway.name, where, false)) return error;
  auto devices = item.find("devices");
  if (devices == item.end() || !devices->is_array()) return adapter::Error(where + ": \"devices\" must be a list");
  for (size_t i = 0; i < devices->size(); ++i) {
    DeviceConfig device;
    if (auto error = ReadDevice((*devices)[i], fmt::format("{} device {}", where, i + 1), device)) return error;
    gateway.devices.push_back(std::move(device));
  }
  return {};
}

}  // namespace

adapter::Error LoadBuilding(std::string_view text, Building& out) {
  // With no callback and exceptions turned off, malformed text gives a discarded value instead of
  // throwing.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return adapter::Error("building: not a JSON object");
  auto gateways = document.find("gateways");
  if (gateways == document.end() || !gateways->is_array()) {
    return adapter::Error("building: \"gateways\" must be a list");
  }
  Building building;
  for (size_t i = 0; i < gateways->size(); ++i) {
    GatewayConfig gateway;
    if (auto error = ReadGateway((*gateways)[i], fmt::format("building: gateway {}", i + 1), gateway)) return error;
    building.gateways.push_back(std::move(gateway));
  }
  // Ids are checked only after everything else has parsed, so a shape error is reported first.
  if (auto error = CheckBuilding(building)) return error;
  out = std::move(building);
  return {};
}

adapter::Error LoadBuildingFile(const std::string& path, Building& out) {
  std::ifstream file(path);
  // A path that cannot be opened is reported with the path in the error.
  if (!file) return adapter::Error("building: cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  return LoadBuilding(text.str(), out);
}

adapter::Error CheckBuilding(const Building& building) {
  std::set<std::string> gatewayIds;
  for (const auto& gateway : building.gateways) {
    // Slash, plus and hash are the MQTT level separator and wildcards, so an id holding any of
    // them could not be a single topic level.
    if (gateway.id.empty() || gateway.id.find_first_of("/+#") != std::string::npos) {
      return adapter::Error(fmt::format("building: gateway id \"{}\" must be a non-empty topic level", gateway.id));
    }
    if (!gatewayIds.insert(gateway.id).second) {
      return adapter::Error(fmt::format("building: gateway id \"{}\" appears twice", gateway.id));
    }
    std::set<uint16_t> deviceIds;
    for (const auto& device : gateway.devices) {
      // Device ids only need to be unique within one gateway; two gateways may each have a device
      // 1.
      if (!deviceIds.insert(device.id).second) {
        return adapter::Error(fmt::format("building: gateway \"{}\" has device id {} twice", gateway.id, device.id));
      }
    }
  }
  return {};
}

}  // namespace gateway_sim
