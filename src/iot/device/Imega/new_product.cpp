#include "iot/device/Imega/new_product.h"

#include "adapter/lib/log/log.h"
#include "iot/device/Imega/elves9m.h"

namespace iot::device::Imega {

// Creates the product for an id: 1 gives an Elves9M, and any other id logs an error and returns
// null.
adapter::product::IProductPtr NewProduct(uint16_t productId) {
  if (productId == 1) return std::make_shared<Elves9M>();
  adapter::log::Errorf("unknow product id:%d", productId);
  return nullptr;
}

}  // namespace iot::device::Imega
