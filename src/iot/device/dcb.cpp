#include "iot/device/dcb.h"

#include <thread>

#include "adapter/lib/log/log.h"
#include "adapter/lib/protocol/transfer_msg.h"
#include "iot/device/send.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;
using adapter::RetCode;

namespace {

// Runs `action` when the scope ends, however it ends.
template <class F>
struct ScopeExit {
  F action;
  ~ScopeExit() { action(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

// How far away an unarmed timer lies; the wait is woken when it is re-armed.
constexpr std::chrono::hours kUnarmed{24};

}  // namespace

dcb::dcb(const std::string& id, const Timing& timing, ProductFactory newProduct)
    : info{id}, timing_(timing), newProduct_(std::move(newProduct)) {}

dcb::~dcb() = default;

std::shared_ptr<dcb> dcb::newDeviceControlBlock(const std::string& id, const Timing& timing,
                                                ProductFactory newProduct) {
  std::shared_ptr<dcb> block(new dcb(id, timing, std::move(newProduct)));
  // Driver tasks may call these after the block is gone (tests drop blocks).
  std::weak_ptr<dcb> weak = block;
  block->cmdHandler_ = [weak](uint16_t subId, const std::string& frame, product::MsgType type) {
    if (auto self = weak.lock()) self->sendCmdMsgToQueue(subId, frame, type);
  };
  block->queryHandler_ = [weak](uint16_t subId, const std::string& frame, product::MsgType type,
                                std::shared_ptr<const product::QueryMsg> query) {
    if (auto self = weak.lock()) self->sendQueryMsgToQueue(subId, frame, type, std::move(query));
  };
  block->armPollTimer(timing.firstPoll);
  std::thread([block] { block->run(); }).detach();
  return block;
}

void dcb::stop() {
  runningInfo.running = false;
  runningInfo.sendQueue.close();
}

void dcb::sendCmdMsgToQueue(uint16_t subId, const std::string& frame, product::MsgType type) {
  sendMsg entry;
  entry.t = type;
  entry.msg = adapter::protocol::NewTransferMsg(subId, 0, frame);
  runningInfo.sendQueue.put(std::move(entry));
}

void dcb::sendQueryMsgToQueue(uint16_t subId, const std::string& frame, product::MsgType type,
                              std::shared_ptr<const product::QueryMsg> query) {
  if (type < product::kMsgTypeCtrlQuery || type > product::kMsgTypeUnserved) {
    log::Warnf("invalid msg");
    return;
  }
  sendMsg entry = newQueryEntry(subId, frame, type, std::move(query));
  const uint8_t index = entry.msg->TTMsg.ResIndex;
  if (!runningInfo.sendQueue.put(std::move(entry))) seq.freeSeqID(index);
}

sendMsg dcb::newQueryEntry(uint16_t subId, const std::string& frame, product::MsgType type,
                           std::shared_ptr<const product::QueryMsg> query) {
  // Without a free index the query still goes out, with index 0.
  auto [index, answers, error] = seq.getSeqID();
  sendMsg entry;
  entry.t = type;
  entry.recvMsgChan = std::move(answers);
  entry.msg = adapter::protocol::NewTransferMsg(subId, index, frame);
  entry.queryMsg = std::move(query);
  return entry;
}

adapter::Error dcb::deliverAnswer(const adapter::orvex::TTMsg& answer) {
  return seq.sendToMsgChan(answer.ResIndex, answer, info.id);
}

rfInfoPtr dcb::findSub(uint16_t subId) const {
  auto map = sub.load();
  auto found = map->find(subId);
  return found == map->end() ? nullptr : found->second;
}

void dcb::run() {
  log::Debugf("dev:%s running now", info.id);
  while (runningInfo.running) {
    const uint64_t wakeups = runningInfo.sendQueue.wakeCount();
    if (takePollDue()) getAllRFStatus();
    queuePendingPollQuery();
    auto entry = runningInfo.sendQueue.takeUntil(pollDeadline(), wakeups);
    if (!entry) continue;
    if (log::Enabled(log::Level::Debug)) log::Debugf("get send msg:%s", ToString(*entry));
    const RetCode result = sendMsgToDevice(*entry);
    // A poll query counts as answered when its answer came in time and its report went out.
    if (entry->t == product::kMsgTypePollQuery) recvPollOutcome(entry->msg->TTMsg.SubID.ID, result == adapter::kRetOK);
  }
}

RetCode dcb::sendMsgToDevice(sendMsg& entry) {
  ScopeExit finish{[&] { seq.freeSeqID(entry.msg->TTMsg.ResIndex); }};
  if (sendMQTTMsg(info.id, entry.msg) != adapter::kRetOK) {
    log::Warnf("send mqtt msg failed");
    return adapter::kRetFailed;
  }
  switch (entry.t) {
    case product::kMsgTypeCtrl:
      return adapter::kRetOK;
    case product::kMsgTypeCtrlQuery:
    case product::kMsgTypePollQuery:
      return processStatus(entry);
    default:
      log::Warnf("不支持的消息类型:%d", entry.t);
      return adapter::kRetFailed;
  }
}

RetCode dcb::processStatus(sendMsg& entry) {
  auto answer = getQueryMsgResult(entry);
  if (!answer) {
    log::Warnf("recv nil msg or get status chan is offline");
    return adapter::kRetFailed;
  }
  return sendMsgToOrvexServer(answer->SubID.ID, answer->ResIndex, answer->Msg, entry.queryMsg.get());
}

std::optional<adapter::orvex::TTMsg> dcb::getQueryMsgResult(sendMsg& entry) {
  const uint8_t index = entry.msg->TTMsg.ResIndex;
  AnswerQueuePtr answers = entry.recvMsgChan;
  if (!answers) {
    auto [found, error] = seq.getMsgChan(index);
    if (error) {
      log::Warnf("get msg chan of id :%d of dev:%s failed, err:%s", index, info.id, error.text());
      return std::nullopt;
    }
    answers = found;
  }
  auto answer = answers->takeFor(timing_.answerTimeout);
  if (!answer) {
    log::Warnf("get query result timeout :%s, msgID:%d", info.id, index);
    return std::nullopt;
  }
  log::Debugf("get status changed , msgID:%d of dev:%s", index, info.id);
  return answer;
}

void dcb::armPollTimer(std::chrono::milliseconds after) {
  {
    std::lock_guard lock(timerMutex_);
    timer_ = std::chrono::steady_clock::now() + after;
  }
  runningInfo.sendQueue.wake();
}

std::chrono::steady_clock::time_point dcb::pollDeadline() {
  std::lock_guard lock(timerMutex_);
  return timer_ ? *timer_ : std::chrono::steady_clock::now() + kUnarmed;
}

bool dcb::takePollDue() {
  std::lock_guard lock(timerMutex_);
  if (!timer_ || std::chrono::steady_clock::now() < *timer_) return false;
  timer_.reset();
  return true;
}

}  // namespace iot::device
