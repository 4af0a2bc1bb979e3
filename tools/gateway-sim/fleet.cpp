/*
 * Builds a generated load-test fleet and appends it to a building. ParseFleetSize turns "NxM" text
 * into counts. AddFleet picks the device types, gives each gateway M devices that cycle through
 * those types, and then runs CheckBuilding. The gateways are appended before the check runs, so
 * they remain in the building when the check returns an error.
 */
#include "gateway-sim/fleet.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "gateway-sim/device_catalog.h"

namespace gateway_sim {
namespace {

std::optional<unsigned> ParseCount(std::string_view text, unsigned max) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only whole-text decimal numbers from 1 to max are accepted, so "0", "12a" and "" are refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > max) {
    return std::nullopt;
  }
  return value;
}

std::vector<const CatalogEntry*> SingleQueryMix() {
  std::vector<const CatalogEntry*> mix;
  for (const auto& entry : Catalog()) {
    if (entry.pollQueries == 1) mix.push_back(&entry);
  }
  return mix;
}

DeviceConfig MakeDevice(const CatalogEntry& entry, unsigned gatewayNumber, unsigned deviceNumber) {
  // Bus addresses cycle through 1..highestAddress. For example, with a highest address of 247,
  // device 250 gets bus 3.
  const uint32_t bus = (deviceNumber - 1) % entry.highestAddress + 1;
  std::string uri = fmt::format("modbus://{}", bus);
  // The DL/T 645 meter is addressed by its serial number.
  if (entry.name == "DDSU6606") uri += fmt::format("?sn={:06}{:06}", gatewayNumber, deviceNumber);
  return DeviceConfig{static_cast<uint16_t>(deviceNumber),
                      entry.type,
                      fmt::format("{} {}", entry.label, deviceNumber),
                      entry.vendorID,
                      entry.productID,
                      uri};
}

}  // namespace

std::optional<FleetSize> ParseFleetSize(std::string_view text) {
  // The text is split at the first 'x'. "x5" fails because the part before the 'x' is empty.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto gateways = ParseCount(text.substr(0, x), kMaxFleetGateways);
  auto devices = ParseCount(text.substr(x + 1), kMaxFleetDevices);
  if (!gateways || !devices) return std::nullopt;
  return FleetSize{*gateways, *devices};
}

adapter::Error AddFleet(FleetSize size, std::string_view typeName, Building& building) {
  std::vector<const CatalogEntry*> types;
  if (typeName.empty()) {
    types = SingleQueryMix();
  } else if (const CatalogEntry* entry = FindModelByName(typeName)) {
    types.push_back(entry);
  } else {
    return adapter::Error(fmt::format("fleet: unknown device type \"{}\"", typeName));
  }
  for (unsigned g = 1; g <= size.gateways; ++g) {
    GatewayConfig gateway{fmt::format("fleet{:04}", g), fmt::format("Fleet gateway {}", g), {}};
    for (unsigned d = 1; d <= size.devices; ++d) {
      // Device types are taken in turn by device number. With three types, device 4 uses the first
      // type again.
      gateway.devices.push_back(MakeDevice(*types[(d - 1) % types.size()], g, d));
    }
    building.gateways.push_back(std::move(gateway));
  }
  return CheckBuilding(building);
}

}  // namespace gateway_sim
