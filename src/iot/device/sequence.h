// Request indices of one gateway, and the answer queue of each index in use.
// Index 0 means "no index": never handed out, matches no answer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

namespace iot::device {

inline constexpr uint8_t kSeqIDCount = 128;
inline constexpr size_t kAnswerQueueCapacity = 2;

// The answers received for one request, oldest first (at most two); the
// runner waits on `arrived` for the first one.
struct AnswerQueue {
  std::vector<adapter::orvex::TTMsg> answers;
  adapter::runtime::Wakeup arrived;
};
using AnswerQueuePtr = std::shared_ptr<AnswerQueue>;

inline const adapter::Error kSeqIDEmpty{"seq id has empty"};
inline const adapter::Error kNoSeqMsgChan{"can not find seq msg chan"};

// Lives on the event loop: every call comes from it, so nothing is locked.
// Kept on purpose: docs/compatibility.md#names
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
  // The free indices, oldest first, in a ring: every gateway has one, and
  // this takes no memory beyond the block's own.
  class FreeIndices {
   public:
    bool empty() const { return count_ == 0; }
    uint8_t takeOldest();
    void putBack(uint8_t id);

   private:
    std::array<uint8_t, kSeqIDCount> ids_{};
    size_t first_ = 0;
    size_t count_ = 0;
  };

  const uint8_t length = kSeqIDCount;
  FreeIndices seqIDQueue;
  std::map<uint8_t, AnswerQueuePtr> seqChan;
};

}  // namespace iot::device
