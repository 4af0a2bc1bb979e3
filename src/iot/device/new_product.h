// The vendor registry: a fresh driver for a vendor id and a product id.
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device {

// nullptr (logged) for a vendor or product without a driver.
adapter::product::IProductPtr newProduct(uint16_t vendorId, uint16_t productId);

}  // namespace iot::device
