// Applying a gateway's sub-device list as a difference against the registry,
// in time n log n in the list's length: a list may name all 65,536 ids, and
// the loop stands still while it is applied.
#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "adapter/lib/log/log.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;

namespace {

bool ById(const SubMap::Entry& a, const SubMap::Entry& b) { return a.first < b.first; }

}  // namespace

adapter::runtime::Task<adapter::RetCode> dcb::applyConfig(const adapter::orvex::IOTConfigList& list) {
  // The next registry is built aside and put in place at the end: a runner or
  // poll cycle that runs while this one waits to publish keeps reading the
  // current one. Its entries: the current ones (ascending ids), each marked
  // when listed again, and the ids new to it, in list order.
  std::vector<SubMap::Entry> current(sub->begin(), sub->end());
  std::vector<bool> listed(current.size(), false);
  std::vector<SubMap::Entry> added;
  std::unordered_map<uint16_t, size_t> addedAt;

  for (const adapter::orvex::IOTConfig& entry : list.List) {
    rfInfoPtr* stored = nullptr;
    const auto at = std::lower_bound(current.begin(), current.end(), SubMap::Entry{entry.ID, nullptr}, ById);
    if (at != current.end() && at->first == entry.ID) {
      listed[at - current.begin()] = true;
      stored = &at->second;
    } else if (const auto earlier = addedAt.find(entry.ID); earlier != addedAt.end()) {
      stored = &added[earlier->second].second;  // named twice in this list
    }
    if (!stored) {
      rfInfoPtr record = co_await newRFInfo(context_, entry, info.id);
      addedAt.emplace(entry.ID, added.size());
      added.emplace_back(entry.ID, std::move(record));
      continue;
    }
    // Neither vector grows until this entry is done: the pointer stays valid
    // across the waits.
    if (!*stored) {
      *stored = co_await newRFInfo(context_, entry, info.id);
    } else if (!((*stored)->config == entry)) {
      co_await (*stored)->destroy(context_.publish, info.id);
      *stored = co_await newRFInfo(context_, entry, info.id);
    }
  }

  std::vector<SubMap::Entry> kept;
  kept.reserve(current.size());
  for (size_t i = 0; i < current.size(); ++i) {
    if (listed[i]) {
      kept.push_back(std::move(current[i]));
      continue;
    }
    const auto& [subId, record] = current[i];
    log::Warnf("delete rf :%d of device:%s", subId, info.id);
    if (record) co_await record->destroy(context_.publish, info.id);
  }

  std::sort(added.begin(), added.end(), ById);
  std::vector<SubMap::Entry> next;
  next.reserve(kept.size() + added.size());
  std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
             std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()), std::back_inserter(next),
             ById);
  sub = std::make_shared<const SubMap>(std::move(next));
  co_return adapter::kRetOK;
}

}  // namespace iot::device
