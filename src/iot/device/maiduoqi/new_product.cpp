/*
 * Maps product id 1 to a new three-phase breaker driver; any other id is logged and yields
 * nullptr.
 */
#include "iot/device/maiduoqi/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/maiduoqi/mqi_three_phase.h"

namespace iot::device::maiduoqi {

adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<MqiThreePhase>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::maiduoqi
