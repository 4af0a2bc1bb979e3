// The client's side of its session: packet ids in use, and the QoS 1
// publishes the broker has not acknowledged, in the order they were taken.
// It outlives each network connection: what a lost connection left
// unacknowledged is sent again, in order and marked as a duplicate, on the
// next one.
// Mended: docs/compatibility.md#mended (a paused broker loses nothing)
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace adapter::mqtt {

// An encoded packet, shared by the store and the socket's outbox.
using PacketBytes = std::shared_ptr<const std::string>;

class InflightStore {
 public:
  static constexpr size_t kIds = 65535;

  // A free packet id, or none when every id from 1 to 65535 is in use.
  std::optional<uint16_t> takeId();
  bool idFree() const { return idsInUse_ < kIds; }
  // An id of a SUBSCRIBE or UNSUBSCRIBE whose answer has come.
  void releaseId(uint16_t id);
  // The connection is lost: the ids of SUBSCRIBEs and UNSUBSCRIBEs still
  // unanswered are free again (the publishes keep theirs).
  void releaseIdsOfAnswersLost();

  // Keeps an encoded PUBLISH under its id (taken with takeId) until
  // acknowledged; `sent` when it goes to the socket now.
  void keep(uint16_t id, PacketBytes packet, bool sent);
  // The broker acknowledged `id`: the publish is forgotten and its id free.
  // False when no publish waits under it.
  bool acknowledge(uint16_t id);
  bool holdsPublish(uint16_t id) const { return byId_.contains(id); }

  // For a new connection: every publish kept, oldest first, those sent
  // before marked as duplicates; all count as sent from now on.
  std::vector<PacketBytes> sendAgain();

  size_t publishes() const { return order_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct Kept {
    uint16_t id;
    PacketBytes packet;
    bool sent;
  };
  bool inUse(uint16_t id) const { return used_[id / 64] >> (id % 64) & 1; }
  void setInUse(uint16_t id, bool used);

  // One bit per id: 8 KiB.
  std::vector<uint64_t> used_ = std::vector<uint64_t>(65536 / 64);
  size_t idsInUse_ = 0;
  uint16_t lastId_ = 0;
  std::list<Kept> order_;
  std::unordered_map<uint16_t, std::list<Kept>::iterator> byId_;
  size_t bytes_ = 0;
};

}  // namespace adapter::mqtt
