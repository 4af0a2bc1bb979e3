/*
 * Lists the vendor and product ids the fuzz targets drive, each with a URI it accepts. It also
 * builds a configured driver from an entry, aborting when the registry or SetURI refuses it.
 */
#include "drivers.h"

#include <cstdio>
#include <cstdlib>

#include "iot/device/new_product.h"

namespace fuzz {

namespace {

// Targets pick an entry with an input byte modulo this table's length, so its order and size
// decide which byte reaches which driver.
constexpr ConfiguredDriver kDrivers[] = {
    {1, 1, "modbus://7"},                  // EN512
    {2, 8, "modbus://5"},                  // RsWS
    {2, 9, "modbus://4"},                  // RsYG
    {2, 10, "modbus://3"},                 // DWR01
    {2, 12, "modbus://6"},                 // RsKtcNo1Y1
    {5, 1, "modbus://4"},                  // STB1L125
    {6, 1, "modbus://7?sn=202301000017"},  // DDSU6606
    {7, 1, "modbus://3"},                  // JLIB563
    {7, 2, "modbus://9"},                  // JLIB563
    {8, 1, "modbus://1"},                  // UEZ3SINGLE
    {8, 2, "modbus://2"},                  // UEZ3THREE
    {9, 1, "modbus://1"},                  // DTSU6866
    {10, 1, "modbus://5"},                 // Elves9M
    {11, 1, "modbus://6"},                 // MqiThreePhase
    {12, 1, "modbus://2"},                 // DtSeries
};

}  // namespace

std::span<const ConfiguredDriver> AllDrivers() { return kDrivers; }

adapter::product::IProductPtr MakeConfigured(const ConfiguredDriver& driver) {
  auto product = iot::device::newProduct(driver.vendorId, driver.productId);
  // A true result from SetURI counts as a refusal, the same as a missing driver.
  if (!product || product->SetURI(driver.uri)) {
    std::fprintf(stderr, "no driver for vendor %d product %d at %s\n", driver.vendorId, driver.productId, driver.uri);
    std::abort();
  }
  return product;
}

}  // namespace fuzz
