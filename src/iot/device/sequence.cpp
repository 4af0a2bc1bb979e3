#include "iot/device/sequence.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/invariant.h"

namespace iot::device {

namespace log = adapter::log;

uint8_t sequence::FreeIndices::takeOldest() {
  ADAPTER_INVARIANT(count_ > 0, "a request index taken from an empty free list");
  const uint8_t id = ids_[first_];
  first_ = (first_ + 1) % ids_.size();
  --count_;
  return id;
}

void sequence::FreeIndices::putBack(uint8_t id) {
  // One index more than there are would overwrite a free one: two requests
  // would then share an index and take each other's answers.
  ADAPTER_INVARIANT(count_ < ids_.size(), "a request index freed twice");
  ids_[(first_ + count_) % ids_.size()] = id;
  ++count_;
}

sequence::sequence() {
  for (unsigned id = 1; id <= length; ++id) seqIDQueue.putBack(static_cast<uint8_t>(id));
}

// Kept on purpose: docs/compatibility.md#quirks (index 0 when none is free)
std::tuple<uint8_t, AnswerQueuePtr, adapter::Error> sequence::getSeqID() {
  if (seqIDQueue.empty()) {
    log::Warnf("too many requests, request queue len:%d has full", length);
    return {0, nullptr, kSeqIDEmpty};
  }
  const uint8_t id = seqIDQueue.takeOldest();
  auto queue = std::make_shared<AnswerQueue>();
  seqChan.emplace(id, queue);
  return {id, queue, {}};
}

// Kept on purpose: docs/compatibility.md#quirks (a late answer may meet the index's next request)
void sequence::freeSeqID(uint8_t id) {
  if (id == 0) return;
  auto found = seqChan.find(id);
  if (found == seqChan.end()) return;
  seqIDQueue.putBack(id);
  found->second->answers.clear();
  seqChan.erase(found);
}

adapter::Error sequence::sendToMsgChan(uint8_t id, const adapter::orvex::TTMsg& msg, const std::string& gateway) {
  auto found = seqChan.find(id);
  if (found == seqChan.end()) return kNoSeqMsgChan;
  AnswerQueue& queue = *found->second;
  if (queue.answers.size() >= kAnswerQueueCapacity) {
    // Mended: docs/compatibility.md#mended (dropped, not waited for)
    log::Warnf("answer queue of res index:%d of dev:%s is full, drop answer", id, gateway);
    return {};
  }
  queue.answers.push_back(msg);
  queue.arrived.notify();
  return {};
}

std::pair<AnswerQueuePtr, adapter::Error> sequence::getMsgChan(uint8_t id) {
  auto found = seqChan.find(id);
  if (found == seqChan.end()) return {nullptr, kNoSeqMsgChan};
  return {found->second, {}};
}

}  // namespace iot::device
