// Maiduoqi drivers by product id (vendor 11).
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device::maiduoqi {

// A fresh, unaddressed driver; nullptr (logged) for an unknown product id.
adapter::product::IProductPtr NewProduct(uint16_t productId);

}  // namespace iot::device::maiduoqi
