// Applying a gateway's sub-device list as a difference against the registry.
#include "adapter/lib/log/log.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;

adapter::RetCode dcb::applyConfig(const adapter::orvex::IOTConfigList& list) {
  // Work on a copy and publish it at the end: the runner keeps reading the
  // current map meanwhile.
  auto next = std::make_shared<SubMap>(*sub.load());
  SubMap candidates = *next;

  for (const adapter::orvex::IOTConfig& entry : list.List) {
    auto found = next->find(entry.ID);
    if (found == next->end()) {
      (*next)[entry.ID] = newRFInfo(entry, info.id, newProduct_);
      continue;
    }
    candidates.erase(entry.ID);
    rfInfoPtr& stored = found->second;
    if (!stored) {
      stored = newRFInfo(entry, info.id, newProduct_);
    } else if (!(stored->config == entry)) {
      stored->destroy(info.id);
      stored = newRFInfo(entry, info.id, newProduct_);
    }
  }

  for (const auto& [subId, record] : candidates) {
    log::Warnf("delete rf :%d of device:%s", subId, info.id);
    if (record) record->destroy(info.id);
    next->erase(subId);
  }

  sub.store(std::move(next));
  return adapter::kRetOK;
}

}  // namespace iot::device
