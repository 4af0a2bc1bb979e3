// The drivers of the house's own devices, by product id.
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device::orvex {

// A fresh, unaddressed driver; nullptr (logged) for an unknown product.
adapter::product::IProductPtr NewProduct(uint16_t productId);

}  // namespace iot::device::orvex
