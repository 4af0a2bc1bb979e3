// Device addresses: the general parser, and every driver's SetURI on a fresh
// driver. The first byte picks the driver, the rest is the address text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapter/lib/product/uri.h"
#include "drivers.h"
#include "fuzz_support.h"
#include "iot/device/new_product.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  fuzz::Input input(data, size);
  const auto drivers = fuzz::AllDrivers();
  const auto& configured = drivers[input.byte() % drivers.size()];
  const std::string text = input.restAsText();
  (void)adapter::product::NewURI(text);
  auto driver = iot::device::newProduct(configured.vendorId, configured.productId);
  if (driver && !driver->SetURI(text)) {
    // An accepted address must give usable queries.
    (void)driver->GetQueryCMD(nullptr);
    (void)driver->GetPowerQueryCMD();
  }
  return 0;
}
