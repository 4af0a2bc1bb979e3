#include "iot/device/jala/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/jala/jlib563.h"

namespace iot::device::jala {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  switch (productId) {
    // Both ids name the same breaker.
    case 1:
    case 2:
      return std::make_shared<JLIB563>();
    default:
      adapter::log::Errorf("unknow product id:%d", productId);
      return nullptr;
  }
}

}  // namespace iot::device::jala
