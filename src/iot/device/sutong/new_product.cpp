/*
 * Maps a Sutong product id to a new driver: id 1 yields an STB1L125, and other ids are logged and
 * yield nullptr.
 */
#include "iot/device/sutong/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/sutong/stb1l125.h"

namespace iot::device::sutong {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<STB1L125>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::sutong
