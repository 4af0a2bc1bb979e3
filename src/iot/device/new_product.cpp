/*
 * Routes a vendor id to that vendor's own factory, which then picks the driver by product id. Ids
 * 1, 2 and 5 through 12 are known, while 3, 4 and any other id fall to the default, are logged and
 * give nullptr. Example: vendor 2 with product 9 reaches jiandarenke::NewProduct, which returns
 * its RsYG driver.
 */
#include "iot/device/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/Imega/new_product.h"
#include "iot/device/delixi/new_product.h"
#include "iot/device/dooya/new_product.h"
#include "iot/device/hongfa/new_product.h"
#include "iot/device/jala/new_product.h"
#include "iot/device/jiandarenke/new_product.h"
#include "iot/device/maiduoqi/new_product.h"
#include "iot/device/orvex/new_product.h"
#include "iot/device/qicheng/new_product.h"
#include "iot/device/sutong/new_product.h"

namespace iot::device {

adapter::product::IProductPtr newProduct(uint16_t vendorId, uint16_t productId) {
  switch (vendorId) {
    case 1:
      return orvex::NewProduct(productId);
    case 2:
      return jiandarenke::NewProduct(productId);
    case 5:
      return sutong::NewProduct(productId);
    case 6:
      return delixi::NewProduct(productId);
    case 7:
      return jala::NewProduct(productId);
    case 8:
      return hongfa::NewProduct(productId);
    case 9:
      return qicheng::NewProduct(productId);
    case 10:
      return Imega::NewProduct(productId);
    case 11:
      return maiduoqi::NewProduct(productId);
    case 12:
      return dooya::NewProduct(productId);
    // A known vendor can still return nullptr when its factory lacks the product.
    default:
      adapter::log::Errorf("unknown vendor id:%d", vendorId);
      return nullptr;
  }
}

}  // namespace iot::device
