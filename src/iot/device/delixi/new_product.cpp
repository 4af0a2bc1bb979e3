/*
 * Maps a Delixi product id to its driver: id 1 gives a new DDSU6606 meter, and any other id is
 * logged and gives nullptr.
 */
#include "iot/device/delixi/new_product.h"

#include <memory>

#include "adapter/lib/log/log.h"
#include "iot/device/delixi/ddsu6606.h"

namespace iot::device::delixi {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<DDSU6606>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::delixi
