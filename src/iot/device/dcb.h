// The control block of one gateway: its sub-device registry, request
// sequencer, poll cycle, and the send queue drained by its single runner, so
// that at most one query per gateway is outstanding.
//
// Everything here lives on the event loop. The runner and the poll cycle are
// coroutines of their own; every coroutine that waits on a block holds a
// shared pointer to it, so a block outlives whatever waits on its queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/message.h"
#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/product/handlers.h"
#include "adapter/lib/runtime/async_queue.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/timer.h"
#include "adapter/lib/runtime/wakeup.h"
#include "iot/device/context.h"
#include "iot/device/rf_info.h"
#include "iot/device/send_msg.h"
#include "iot/device/sequence.h"
#include "iot/device/sub_map.h"

namespace iot::device {

// Kept on purpose: docs/compatibility.md#timing-and-order
inline constexpr size_t kSendQueueCapacity = 128;
inline constexpr size_t kTimingQueryCapacity = 64;
// The first poll cycle comes this long after the block is made, each next one
// this long after the previous cycle has ended.
inline constexpr std::chrono::seconds kFirstPoll{2};
inline constexpr std::chrono::seconds kPollInterval{60};
// The runner waits this long for the answer to a query.
inline constexpr std::chrono::seconds kAnswerTimeout{4};

// The outcome of one poll query, from the runner to the poll cycle.
struct getIotStatus {
  uint16_t id = 0;
  bool getStatus = false;
};

// Kept on purpose: docs/compatibility.md#names
class dcb : public std::enable_shared_from_this<dcb> {
 public:
  // The block with its runner and poll cycle started on `loop`.
  static std::shared_ptr<dcb> newDeviceControlBlock(const Context& context, const std::string& id);

  const std::string& id() const { return info.id; }

  // Queues a control frame, waiting for room; no answer is awaited.
  adapter::runtime::Task<> sendCmdMsgToQueue(uint16_t subId, std::string frame, adapter::product::MsgType type);
  // Allocates a request index and queues a query frame (types 2 to 4),
  // waiting for room behind every producer that came first.
  adapter::runtime::Task<> sendQueryMsgToQueue(uint16_t subId, std::string frame, adapter::product::MsgType type,
                                               std::shared_ptr<const adapter::product::QueryMsg> query);

  // Control path of a platform command.
  adapter::runtime::Task<adapter::RetCode> processDeviceInputMsg(uint16_t subId, const adapter::orvex::IMessage* msg,
                                                                 adapter::product::MsgType type);
  // Applies a gateway's complete sub-device list as a difference.
  adapter::runtime::Task<adapter::RetCode> applyConfig(const adapter::orvex::IOTConfigList& list);
  // Hands a device answer to the request waiting under its index.
  adapter::Error deliverAnswer(const adapter::orvex::TTMsg& answer);

  // The record under `subId`, or nullptr.
  rfInfoPtr findSub(uint16_t subId) const;
  std::shared_ptr<const SubMap> subSnapshot() const { return sub; }

  // What the block has done since it was made; read by the metrics.
  struct Counts {
    uint64_t queries = 0;         // query frames sent that wait for an answer
    uint64_t answers = 0;         // answers that came to a waiting query
    uint64_t answerTimeouts = 0;  // waits that ended without one
    uint64_t commands = 0;        // platform commands received
  };
  const Counts& counts() const { return counts_; }
  void countCommand() { ++counts_.commands; }
  size_t sendQueueFrames() const { return runningInfo.sendQueue.size(); }

  // The dispatcher runs each handler of the gateway inside one of these: a
  // poll cycle that falls due meanwhile starts once the handler has ended,
  // so it never lists sub-devices a configuration is changing, nor queues a
  // query between two frames of a command.
  class HandlerRun {
   public:
    explicit HandlerRun(std::shared_ptr<dcb> block);
    ~HandlerRun();
    HandlerRun(const HandlerRun&) = delete;
    HandlerRun& operator=(const HandlerRun&) = delete;

   private:
    std::shared_ptr<dcb> block_;
  };

 private:
  struct baseInfo {
    std::string id;
  };
  struct runner {
    adapter::runtime::AsyncQueue<sendMsg> sendQueue{kSendQueueCapacity};
  };

  dcb(const Context& context, const std::string& id);

  static adapter::runtime::Task<> run(std::shared_ptr<dcb> self);
  // Queues an entry, waiting for room, and tells the runner.
  adapter::runtime::Task<> queueEntry(sendMsg entry);
  adapter::runtime::Task<adapter::RetCode> sendMsgToDevice(sendMsg& entry);
  // Publishes the entry and, for a query, waits for its answer and reports it.
  adapter::runtime::Task<adapter::RetCode> publishEntry(sendMsg& entry);
  adapter::runtime::Task<adapter::RetCode> processStatus(sendMsg& entry);
  adapter::runtime::Task<std::optional<adapter::orvex::TTMsg>> getQueryMsgResult(sendMsg& entry);
  sendMsg newQueryEntry(uint16_t subId, std::string frame, adapter::product::MsgType type,
                        std::shared_ptr<const adapter::product::QueryMsg> query);

  // The poll timer: the first cycle kFirstPoll after the block is made, each
  // next one kPollInterval after the previous cycle has ended. The cycle
  // starts when due, or, while a handler of the gateway runs, as soon as the
  // last one has ended. Between cycles only the timer waits: a building has
  // thousands of blocks.
  void armPollTimer(adapter::runtime::Clock::duration after);
  void startDuePollCycle();
  static adapter::runtime::Task<> pollCycle(std::shared_ptr<dcb> self, std::shared_ptr<const SubMap> records);
  adapter::runtime::Task<> getAllRFStatus(const SubMap& records);
  adapter::runtime::Task<> sendGetRFStatus(rfInfoPtr record);
  void postPollOutcome(uint16_t subId, bool success);
  adapter::runtime::Task<adapter::RetCode> sendMsgToOrvexServer(uint16_t subId, uint8_t resIndex,
                                                                const std::string& frame,
                                                                const adapter::product::QueryMsg* query);

  baseInfo info;
  runner runningInfo;
  // Replaced whole by a configuration, so a poll cycle or a runner that is
  // suspended keeps reading the records it found.
  std::shared_ptr<const SubMap> sub = std::make_shared<const SubMap>();
  adapter::runtime::AsyncQueue<getIotStatus> timingQuery{kTimingQueryCapacity};
  sequence seq;

  Context context_;
  adapter::runtime::Timer pollTimer_;
  bool pollDue_ = false;
  int handlersRunning_ = 0;
  // The runner: an entry queued.
  adapter::runtime::Wakeup runnerWake_;
  adapter::product::SendCmdMsgToThirdIotHandler cmdHandler_;
  adapter::product::SendQueryMsgToThirdIotHandler queryHandler_;
  Counts counts_;
};

}  // namespace iot::device
