// The registry of one gateway: sub-device id to record, in ascending id order.
// A sorted vector rather than a tree: a gateway has a few dozen sub-devices,
// a building thousands of gateways, and a tree node per sub-device costs more
// than the record's pointer it holds. It is never changed in place: a
// configuration builds the next one whole.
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
  using const_iterator = std::vector<Entry>::const_iterator;

  SubMap() = default;
  // `entries` in ascending id order, one per id.
  explicit SubMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const_iterator find(uint16_t id) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& entry, uint16_t key) { return entry.first < key; });
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace iot::device
