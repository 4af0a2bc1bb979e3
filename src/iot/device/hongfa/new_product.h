// Hongfa drivers by product id (vendor 8).
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device::hongfa {

// A fresh, unaddressed driver; nullptr (logged) for an unknown product id.
adapter::product::IProductPtr NewProduct(uint16_t productId);

}  // namespace iot::device::hongfa
