/*
 * Maps a Jiandarenke product id to a new driver instance: ids 8, 9, 10 and 12 each yield their own
 * driver, and any other id is logged as an error and gives nullptr.
 */
#include "iot/device/jiandarenke/new_product.h"

#include <memory>

#include "adapter/lib/log/log.h"
#include "iot/device/jiandarenke/dwr01.h"
#include "iot/device/jiandarenke/rs_ktc_no1_y1.h"
#include "iot/device/jiandarenke/rs_ws.h"
#include "iot/device/jiandarenke/rs_yg.h"

namespace iot::device::jiandarenke {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  switch (productId) {
    case 8:
      return std::make_shared<RsWS>();
    case 9:
      return std::make_shared<RsYG>();
    case 10:
      return std::make_shared<DWR01>();
    case 12:
      return std::make_shared<RsKtcNo1Y1>();
    // Unlisted ids, such as 11, end here.
    default:
      adapter::log::Errorf("unknow product id:%d", productId);
      return nullptr;
  }
}

}  // namespace iot::device::jiandarenke
