#include "adapter/lib/mqtt/delivery.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"

namespace adapter::mqtt {

void Delivery::enqueue(InboundMessage message) {
  const size_t size = message.topic.size() + message.body.size();
  if (backlog_.size() >= kInboundBacklogMessages || backlogBytes_ + size > kInboundBacklogBytes) {
    log::Warnf("inbound backlog of client:%s is full (%d messages), drop msg:%s, %d bytes", clientId_, backlog_.size(),
               message.topic, message.body.size());
    ++dropped_;
    return;
  }
  backlogBytes_ += size;
  peakBytes_ = std::max(peakBytes_, backlogBytes_);
  backlog_.push_back(std::move(message));
  arrived_.notify();
}

runtime::Task<> Delivery::run(Deliver deliver) {
  for (;;) {
    if (backlog_.empty()) {
      releaseAfterBurst();
      co_await arrived_.wait();
      continue;
    }
    InboundMessage message = std::move(backlog_.front());
    backlog_.pop_front();
    backlogBytes_ -= message.topic.size() + message.body.size();
    try {
      co_await deliver(message);
    } catch (...) {
      // Mended: docs/compatibility.md#mended
      // One failed handling must not end the deliveries of the client.
      log::Errorf("mqtt message handler failed: %s", runtime::CurrentFailure());
    }
    // A long backlog must not keep the loop from its sockets and timers.
    if (!backlog_.empty()) co_await runtime::Yield();
  }
}

void Delivery::releaseAfterBurst() {
  if (std::exchange(peakBytes_, 0) < kBurstBytes) return;
  // The burst's many small blocks are free now but scattered; only a trim
  // gives their pages back.
  malloc_trim(0);
}

}  // namespace adapter::mqtt
