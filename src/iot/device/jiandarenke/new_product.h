// Jiandarenke's drivers, by product id.
#pragma once

#include <cstdint>

#include "adapter/lib/product/product.h"

namespace iot::device::jiandarenke {

// A fresh, unaddressed driver; nullptr (logged) for a product Jiandarenke lacks.
adapter::product::IProductPtr NewProduct(uint16_t productId);

}  // namespace iot::device::jiandarenke
