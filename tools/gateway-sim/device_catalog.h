// The device models the simulator knows, by driver name and by the vendor
// and product ids a gateway reports for them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gateway_sim {

struct CatalogEntry {
  std::string_view name;   // driver name, e.g. "UEZ3SINGLE"
  std::string_view label;  // what a person calls it, for generated names
  uint16_t vendorID;
  uint16_t productID;
  uint16_t type;            // device type code reported in the configuration
  int pollQueries;          // queries per poll cycle
  uint32_t highestAddress;  // highest bus address the device accepts
};

const std::vector<CatalogEntry>& Catalog();
// Matched without regard to case; the first entry of that name.
const CatalogEntry* FindModelByName(std::string_view name);
const CatalogEntry* FindModel(uint16_t vendorID, uint16_t productID);

}  // namespace gateway_sim
