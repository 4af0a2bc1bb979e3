// The control block of one gateway: its sub-device registry, request
// sequencer, poll timer, and the send queue drained by its single runner, so
// that at most one query per gateway is outstanding. The runner also drives
// the poll cycle: it queues the next poll query itself as soon as the previous
// one is done, so no other thread has to be woken between two queries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/orvex/message.h"
#include "adapter/lib/orvex/ttmsg.h"
#include "adapter/lib/product/handlers.h"
#include "adapter/lib/system/utils/bounded_queue.h"
#include "iot/device/product_factory.h"
#include "iot/device/rf_info.h"
#include "iot/device/send_msg.h"
#include "iot/device/sequence.h"
#include "iot/device/timing.h"

namespace iot::device {

inline constexpr size_t kSendQueueCapacity = 128;

using SubMap = std::map<uint16_t, rfInfoPtr>;

class dcb : public std::enable_shared_from_this<dcb> {
 public:
  // The block with its runner started.
  static std::shared_ptr<dcb> newDeviceControlBlock(const std::string& id, const Timing& timing,
                                                    ProductFactory newProduct);
  ~dcb();

  const std::string& id() const { return info.id; }

  // Held exclusively by the dispatcher while a handler runs, shared while a
  // poll cycle copies the registry.
  std::shared_mutex rwMutex;

  // Queues a control frame; no answer is awaited.
  void sendCmdMsgToQueue(uint16_t subId, const std::string& frame, adapter::product::MsgType type);
  // Allocates a request index and queues a query frame (types 2 to 4).
  void sendQueryMsgToQueue(uint16_t subId, const std::string& frame, adapter::product::MsgType type,
                           std::shared_ptr<const adapter::product::QueryMsg> query);

  // Control path of a platform command (caller holds rwMutex).
  adapter::RetCode processDeviceInputMsg(uint16_t subId, const adapter::orvex::IMessage* msg,
                                         adapter::product::MsgType type);
  // Applies a gateway's complete sub-device list as a difference (caller holds rwMutex).
  adapter::RetCode applyConfig(const adapter::orvex::IOTConfigList& list);
  // Hands a device answer to the request waiting under its index.
  adapter::Error deliverAnswer(const adapter::orvex::TTMsg& answer);

  // The record under `subId`, or nullptr; never waits for rwMutex.
  rfInfoPtr findSub(uint16_t subId) const;
  std::shared_ptr<const SubMap> subSnapshot() const { return sub.load(); }

  // Ends the runner and any poll cycle; the running system never stops a
  // block, tests do.
  void stop();

 private:
  struct baseInfo {
    std::string id;
  };
  struct runner {
    std::atomic<bool> running{true};
    adapter::utils::BoundedQueue<sendMsg> sendQueue{kSendQueueCapacity};
  };
  // A poll cycle in progress: the sub-devices to poll, in order, and where
  // the cycle stands in the current one's queries.
  struct pollCycle {
    std::vector<rfInfoPtr> records;
    size_t nextRecord = 0;
    rfInfoPtr record;  // the sub-device being polled
    bool wasOnline = false;
    bool anyAnswered = false;
    std::vector<adapter::product::QueryMsg> queries;
    size_t nextQuery = 0;
  };

  dcb(const std::string& id, const Timing& timing, ProductFactory newProduct);

  void run();
  adapter::RetCode sendMsgToDevice(sendMsg& entry);
  adapter::RetCode processStatus(sendMsg& entry);
  std::optional<adapter::orvex::TTMsg> getQueryMsgResult(sendMsg& entry);
  sendMsg newQueryEntry(uint16_t subId, const std::string& frame, adapter::product::MsgType type,
                        std::shared_ptr<const adapter::product::QueryMsg> query);

  // The poll cycle, run by the runner between its entries.
  void getAllRFStatus();
  void sendGetRFStatus(const rfInfoPtr& record);
  void advancePollCycle();
  void queueNextPollQuery();
  void finishPolledRecord();
  void recvPollOutcome(uint16_t subId, bool success);
  void queuePendingPollQuery();
  adapter::RetCode sendMsgToOrvexServer(uint16_t subId, uint8_t resIndex, const std::string& frame,
                                        const adapter::product::QueryMsg* query);

  void armPollTimer(std::chrono::milliseconds after);
  std::chrono::steady_clock::time_point pollDeadline();
  bool takePollDue();

  baseInfo info;
  runner runningInfo;
  // Copy-on-write: the dispatcher publishes a new map, readers never wait.
  std::atomic<std::shared_ptr<const SubMap>> sub{std::make_shared<const SubMap>()};
  sequence seq;
  // Touched by the runner only.
  std::optional<pollCycle> cycle_;
  std::optional<sendMsg> pendingPollQuery_;  // waits for room in a full send queue

  Timing timing_;
  ProductFactory newProduct_;
  adapter::product::SendCmdMsgToThirdIotHandler cmdHandler_;
  adapter::product::SendQueryMsgToThirdIotHandler queryHandler_;

  std::mutex timerMutex_;
  std::optional<std::chrono::steady_clock::time_point> timer_;  // empty while a cycle runs
};

}  // namespace iot::device
