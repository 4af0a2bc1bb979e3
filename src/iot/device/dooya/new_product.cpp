/*
 * Maps a Dooya product id to a driver: id 1 gives a fresh DtSeries, and any other id logs an error
 * and yields nullptr.
 */
#include "iot/device/dooya/new_product.h"

#include <memory>

#include "adapter/lib/log/log.h"
#include "iot/device/dooya/dt_series.h"

namespace iot::device::dooya {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<DtSeries>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::dooya
