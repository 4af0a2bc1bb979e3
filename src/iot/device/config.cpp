// Applying a gateway's sub-device list as a difference against the registry.
#include "adapter/lib/log/log.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;

adapter::runtime::Task<adapter::RetCode> dcb::applyConfig(const adapter::orvex::IOTConfigList& list) {
  // Work on a copy and put it in place at the end: a runner or poll cycle that
  // runs while this one waits to publish keeps reading the current map.
  auto next = std::make_shared<SubMap>(*sub);
  SubMap candidates = *next;

  for (const adapter::orvex::IOTConfig& entry : list.List) {
    auto found = next->find(entry.ID);
    if (found == next->end()) {
      (*next)[entry.ID] = co_await newRFInfo(context_, entry, info.id);
      continue;
    }
    candidates.erase(entry.ID);
    // `next` is this call's own map and gains no entry until this one is
    // done: the reference stays valid across the waits.
    rfInfoPtr& stored = found->second;
    if (!stored) {
      stored = co_await newRFInfo(context_, entry, info.id);
    } else if (!(stored->config == entry)) {
      co_await stored->destroy(context_.publish, info.id);
      stored = co_await newRFInfo(context_, entry, info.id);
    }
  }

  for (const auto& [subId, record] : candidates) {
    log::Warnf("delete rf :%d of device:%s", subId, info.id);
    if (record) co_await record->destroy(context_.publish, info.id);
    next->erase(subId);
  }

  sub = std::move(next);
  co_return adapter::kRetOK;
}

}  // namespace iot::device
