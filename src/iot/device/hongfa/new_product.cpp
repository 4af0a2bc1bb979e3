/*
 * Maps a Hongfa product id to a fresh breaker driver: 1 gives UEZ3SINGLE, 2 gives UEZ3THREE, and
 * any other id logs an error and yields nullptr.
 */
#include "iot/device/hongfa/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/hongfa/uez3_single.h"
#include "iot/device/hongfa/uez3_three.h"

namespace iot::device::hongfa {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  switch (productId) {
    case 1:
      return std::make_shared<UEZ3SINGLE>();
    case 2:
      return std::make_shared<UEZ3THREE>();
    default:
      adapter::log::Errorf("unknow product id:%d", productId);
      return nullptr;
  }
}

}  // namespace iot::device::hongfa
