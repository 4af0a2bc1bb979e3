// The registry of one gateway: sub-device id to record, in ascending id order.
// A sorted vector rather than a tree: a gateway has a few dozen sub-devices,
// a building thousands of gateways, and a tree node per sub-device costs more
// than the record's pointer it holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "iot/device/rf_info.h"

namespace iot::device {

class SubMap {
 public:
  using Entry = std::pair<uint16_t, rfInfoPtr>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator find(uint16_t id) {
    auto at = lowerBound(id);
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }
  const_iterator find(uint16_t id) const { return const_cast<SubMap*>(this)->find(id); }

  // The record under `id`, made empty first when there is none.
  rfInfoPtr& operator[](uint16_t id) {
    auto at = lowerBound(id);
    if (at == entries_.end() || at->first != id) at = entries_.insert(at, Entry{id, nullptr});
    return at->second;
  }

  void erase(uint16_t id) {
    auto at = find(id);
    if (at != entries_.end()) entries_.erase(at);
  }

 private:
  iterator lowerBound(uint16_t id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const Entry& entry, uint16_t key) { return entry.first < key; });
  }

  std::vector<Entry> entries_;
};

}  // namespace iot::device
