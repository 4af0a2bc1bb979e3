// Request indices of one gateway, and the answer queue of each index in use.
// Index 0 means "no index": never handed out, matches no answer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

namespace iot::device {

inline constexpr uint8_t kSeqIDCount = 128;
inline constexpr size_t kAnswerQueueCapacity = 2;

// The answers received for one request, oldest first; the runner waits on
// `arrived` for the first one.
struct AnswerQueue {
  std::deque<adapter::orvex::TTMsg> answers;
  adapter::runtime::Wakeup arrived;
};
using AnswerQueuePtr = std::shared_ptr<AnswerQueue>;

inline const adapter::Error kSeqIDEmpty{"seq id has empty"};
inline const adapter::Error kNoSeqMsgChan{"can not find seq msg chan"};

// Lives on the event loop: every call comes from it, so nothing is locked.
class sequence {
 public:
  sequence();

  // The oldest free index and its new answer queue, or index 0 and an error
  // when all are in use.
  std::tuple<uint8_t, AnswerQueuePtr, adapter::Error> getSeqID();
  // Puts the index back at the end of the free list; unread answers are dropped.
  void freeSeqID(uint8_t id);
  // Hands an answer to the request waiting under `id`. Never waits: an answer
  // finding two unread ones already there is dropped.
  adapter::Error sendToMsgChan(uint8_t id, const adapter::orvex::TTMsg& msg, const std::string& gateway);
  std::pair<AnswerQueuePtr, adapter::Error> getMsgChan(uint8_t id);

 private:
  const uint8_t length = kSeqIDCount;
  std::deque<uint8_t> seqIDQueue;
  std::map<uint8_t, AnswerQueuePtr> seqChan;
};

}  // namespace iot::device
