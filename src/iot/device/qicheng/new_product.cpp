/*
 * Maps a Qicheng product id to a new driver: id 1 yields a DTSU6866, and any other id is logged
 * and yields nullptr.
 */
#include "iot/device/qicheng/new_product.h"

#include <memory>

#include "adapter/lib/log/log.h"
#include "iot/device/qicheng/dtsu6866.h"

namespace iot::device::qicheng {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<DTSU6866>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::qicheng
