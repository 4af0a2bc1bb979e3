#include "adapter/lib/mqtt/inflight_store.h"

#include <algorithm>

#include "adapter/lib/mqtt/codec.h"

namespace adapter::mqtt {
std::optional<uint16_t> InflightStore::takeId() {
  if (idsInUse_ == kIds) return std::nullopt;
  // The next id after the last one given: an id comes back into use as late
  // as possible, so a late answer for an old one is not taken for a new one.
  uint16_t id = lastId_;
  do {
    id = id == kIds ? 1 : id + 1;
  } while (inUse(id));
  setInUse(id, true);
  lastId_ = id;
  return id;
}

void InflightStore::releaseId(uint16_t id) {
  if (id != 0 && inUse(id) && byId_.count(id) == 0) setInUse(id, false);
}

void InflightStore::releaseIdsOfAnswersLost() {
  std::fill(used_.begin(), used_.end(), 0);
  idsInUse_ = 0;
  for (const Kept& kept : order_) setInUse(kept.id, true);
}

void InflightStore::setInUse(uint16_t id, bool used) {
  const uint64_t bit = uint64_t{1} << (id % 64);
  if (used) {
    used_[id / 64] |= bit;
    ++idsInUse_;
  } else {
    used_[id / 64] &= ~bit;
    --idsInUse_;
  }
}

void InflightStore::keep(uint16_t id, PacketBytes packet, bool sent) {
  bytes_ += packet->size();
  order_.push_back(Kept{id, std::move(packet), sent});
  byId_[id] = std::prev(order_.end());
}

bool InflightStore::acknowledge(uint16_t id) {
  const auto found = byId_.find(id);
  if (found == byId_.end()) return false;
  bytes_ -= found->second->packet->size();
  order_.erase(found->second);
  byId_.erase(found);
  setInUse(id, false);
  return true;
}

std::vector<PacketBytes> InflightStore::sendAgain() {
  std::vector<PacketBytes> packets;
  packets.reserve(order_.size());
  for (Kept& kept : order_) {
    if (kept.sent && !codec::IsDuplicate(*kept.packet)) {
      // A copy: the lost connection's outbox may still hold the original.
      auto marked = std::make_shared<std::string>(*kept.packet);
      codec::MarkDuplicate(*marked);
      kept.packet = std::move(marked);
    }
    kept.sent = true;
    packets.push_back(kept.packet);
  }
  return packets;
}

}  // namespace adapter::mqtt
