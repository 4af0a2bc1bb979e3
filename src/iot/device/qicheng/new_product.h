// Qicheng's drivers, by product id.
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device::qicheng {

// A fresh, unaddressed driver; nullptr (logged) for a product Qicheng lacks.
adapter::product::IProductPtr NewProduct(uint16_t productId);

}  // namespace iot::device::qicheng
