/*
 * Holds a fixed table of device models and finds an entry by driver name, ignoring case, or by
 * vendor and product id. Lookups return a pointer into the table, or null when nothing matches.
 * The table is a function-local static built on first use, so the pointers stay valid for the rest
 * of the program.
 */
#include "gateway-sim/device_catalog.h"

#include <algorithm>
#include <cctype>

namespace gateway_sim {
namespace {

// Device type codes the simulated gateways report.
constexpr uint16_t kBreakerType = 1;
constexpr uint16_t kMeterType = 2;
constexpr uint16_t kCurtainType = 3;
constexpr uint16_t kWaterType = 4;
constexpr uint16_t kSmokeType = 5;
constexpr uint16_t kTemperatureType = 6;
constexpr uint16_t kInfraredType = 7;
constexpr uint16_t kAirQualityType = 8;

bool SameText(std::string_view a, std::string_view b) {
  // Passing both ranges makes texts of different length never match; going through unsigned char
  // keeps tolower clear of negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

const std::vector<CatalogEntry>& Catalog() {
  // JLIB563 appears twice, with products 1 and 2, so a lookup by name always gives product 1. Each
  // vendor and product pair appears only once.
  static const std::vector<CatalogEntry> entries{
      {"EN512", "Air quality sensor", 1, 1, kAirQualityType, 1, 7},
      {"RsWS", "Temperature and humidity sensor", 2, 8, kTemperatureType, 1, 254},
      {"RsYG", "Smoke detector", 2, 9, kSmokeType, 1, 254},
      {"DWR01", "Water leak sensor", 2, 10, kWaterType, 1, 254},
      {"RsKtcNo1Y1", "Air conditioner controller", 2, 12, kInfraredType, 1, 128},
      {"STB1L125", "Breaker", 5, 1, kBreakerType, 2, 128},
      {"DDSU6606", "Energy meter", 6, 1, kMeterType, 1, 128},
      {"JLIB563", "Breaker", 7, 1, kBreakerType, 2, 255},
      {"JLIB563", "Breaker", 7, 2, kBreakerType, 2, 255},
      {"UEZ3SINGLE", "Breaker", 8, 1, kBreakerType, 2, 255},
      {"UEZ3THREE", "Three-phase breaker", 8, 2, kBreakerType, 1, 255},
      {"DTSU6866", "Energy meter", 9, 1, kMeterType, 1, 128},
      {"Elves9M", "Switch", 10, 1, kBreakerType, 2, 128},
      {"MqiThreePhase", "Three-phase breaker", 11, 1, kBreakerType, 1, 255},
      {"DtSeries", "Curtain", 12, 1, kCurtainType, 2, 65535},
  };
  return entries;
}

// Scans in table order and returns the first match, or null.
const CatalogEntry* FindModelByName(std::string_view name) {
  for (const auto& entry : Catalog()) {
    if (SameText(entry.name, name)) return &entry;
  }
  return nullptr;
}

// Scans in table order; since each pair is unique, at most one entry can match.
const CatalogEntry* FindModel(uint16_t vendorID, uint16_t productID) {
  for (const auto& entry : Catalog()) {
    if (entry.vendorID == vendorID && entry.productID == productID) return &entry;
  }
  return nullptr;
}

}  // namespace gateway_sim
