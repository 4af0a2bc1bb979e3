/*
 * Maps product id 1 to a new EN512 air-quality driver; any other id is logged and gives nullptr.
 */
#include "iot/device/orvex/new_product.h"

#include <memory>

#include "adapter/lib/log/log.h"
#include "iot/device/orvex/en512.h"

namespace iot::device::orvex {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<EN512>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::orvex
