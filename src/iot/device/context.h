// What the device core is given at construction: the loop it runs on, the
// queue every report and frame leaves through, the key frames are signed
// with, where drivers come from, and where answer times go.
#pragma once

#include "adapter/lib/metrics/histogram.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/protocol/sign/sign.h"
#include "adapter/lib/runtime/task.h"
#include "iot/device/product_factory.h"

namespace iot::device {

struct Context {
  adapter::runtime::Executor loop;
  adapter::mqtt::PublishQueue& publish;
  const adapter::protocol::sign::Signer& signer;  // of every frame for a gateway
  ProductFactory newProduct;                      // the vendor registry in the program
  // Every answer's time from its query on, for the metrics; none when null.
  adapter::metrics::Histogram* answerSeconds = nullptr;
};

}  // namespace iot::device
