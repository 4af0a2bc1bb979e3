// Request indices of one gateway, and the answer queue of each index in use.
// Index 0 means "no index": never handed out, matches no answer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/system/utils/bounded_queue.h"
#include "adapter/lib/system/utils/error.h"

namespace iot::device {

inline constexpr uint8_t kSeqIDCount = 128;
inline constexpr size_t kAnswerQueueCapacity = 2;

using AnswerQueue = adapter::utils::BoundedQueue<adapter::orvex::TTMsg>;
using AnswerQueuePtr = std::shared_ptr<AnswerQueue>;

inline const adapter::Error kSeqIDEmpty{"seq id has empty"};
inline const adapter::Error kNoSeqMsgChan{"can not find seq msg chan"};

class sequence {
 public:
  sequence();

  // The oldest free index and its new answer queue, or index 0 and an error
  // when all are in use.
  std::tuple<uint8_t, AnswerQueuePtr, adapter::Error> getSeqID();
  // Puts the index back at the end of the free list; unread answers are dropped.
  void freeSeqID(uint8_t id);
  // Hands an answer to the request waiting under `id`. Never waits: an answer
  // finding two unread ones already there is dropped (the index could not be
  // released while a delivery waited).
  adapter::Error sendToMsgChan(uint8_t id, const adapter::orvex::TTMsg& msg, const std::string& gateway);
  std::pair<AnswerQueuePtr, adapter::Error> getMsgChan(uint8_t id);

 private:
  const uint8_t length = kSeqIDCount;
  std::deque<uint8_t> seqIDQueue;
  std::map<uint8_t, AnswerQueuePtr> seqChan;
  std::shared_mutex rwLock;
};

}  // namespace iot::device
