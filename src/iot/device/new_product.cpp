#include "iot/device/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/Imega/new_product.h"
#include "iot/device/hongfa/new_product.h"
#include "iot/device/jala/new_product.h"
#include "iot/device/maiduoqi/new_product.h"
#include "iot/device/sutong/new_product.h"

namespace iot::device {

adapter::product::IProductPtr newProduct(uint16_t vendorId, uint16_t productId) {
  switch (vendorId) {
    case 5: return sutong::NewProduct(productId);
    case 7: return jala::NewProduct(productId);
    case 8: return hongfa::NewProduct(productId);
    case 10: return Imega::NewProduct(productId);
    case 11: return maiduoqi::NewProduct(productId);
    default:
      adapter::log::Errorf("unknown vendor id:%d", vendorId);
      return nullptr;
  }
}

}  // namespace iot::device
