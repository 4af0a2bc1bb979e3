// What the device core is given at construction: the loop it runs on, the
// queue every report and frame leaves through, and where drivers come from.
#pragma once

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/runtime/task.h"
#include "iot/device/product_factory.h"

namespace iot::device {

struct Context {
  adapter::runtime::Executor loop;
  adapter::mqtt::PublishQueue& publish;
  ProductFactory newProduct;  // the vendor registry in the program
};

}  // namespace iot::device
