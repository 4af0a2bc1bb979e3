#pragma once

#include <cstdint>
#include <functional>

#include "adapter/lib/product/product.h"

namespace iot::device {

// Makes a fresh driver for a vendor and product id, or nullptr. The vendor
// registry in production; tests pass drivers of their own.
using ProductFactory = std::function<adapter::product::IProductPtr(uint16_t vendorId, uint16_t productId)>;

}  // namespace iot::device
