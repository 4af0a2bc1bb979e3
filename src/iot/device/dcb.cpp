/*
 * Builds one gateway's control block and drains its send queue with a single runner. Drivers reach
 * the block through two frame handlers, which wrap each frame in a signed transfer message, queue
 * it and wake the runner. The runner takes entries one at a time and publishes each one. For a
 * query, it then waits up to kAnswerTimeout on the answer queue tied to the entry's request index,
 * and passes the answer to sendMsgToOrvexServer. deliverAnswer hands device replies to the
 * sequencer by ResIndex. After every entry the index is freed and a poll query's outcome is
 * posted, while HandlerRun counts running handlers so a due poll cycle waits for the last one.
 */
#include "iot/device/dcb.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "adapter/lib/protocol/transfer_msg.h"
#include "iot/device/send.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;
namespace runtime = adapter::runtime;
using adapter::RetCode;

namespace {

// The frame handlers given to drivers hold the block weakly: a follow-up series
// keeps its handler to its end and must not keep a dropped block alive.
runtime::Task<> queueCommandFrame(std::weak_ptr<dcb> weak, uint16_t subId, std::string frame, product::MsgType type) {
  // The frame is queued only while some owner still holds the block; once it is dropped, lock
  // gives null and the frame is discarded without waiting.
  if (auto block = weak.lock()) co_await block->sendCmdMsgToQueue(subId, std::move(frame), type);
}

runtime::Task<> queueQueryFrame(std::weak_ptr<dcb> weak, uint16_t subId, std::string frame, product::MsgType type,
                                std::shared_ptr<const product::QueryMsg> query) {
  // The query travels with the frame so the answer can later be decoded against the read that
  // asked for it.
  if (auto block = weak.lock()) co_await block->sendQueryMsgToQueue(subId, std::move(frame), type, std::move(query));
}

}  // namespace

// The constructor is private: the frame handlers and the runner need a pointer to the finished
// block, so newDeviceControlBlock adds them.
dcb::dcb(const Context& context, const std::string& id) : info{id}, context_(context), pollTimer_(context.loop) {}

std::shared_ptr<dcb> dcb::newDeviceControlBlock(const Context& context, const std::string& id) {
  // new rather than make_shared, because make_shared cannot reach the private constructor.
  std::shared_ptr<dcb> block(new dcb(context, id));
  std::weak_ptr<dcb> weak = block;
  block->cmdHandler_ = [weak](uint16_t subId, const std::string& frame, product::MsgType type) {
    // queueCommandFrame takes the frame by value, so the task owns its copy even if the driver's
    // string goes away while it waits for room.
    return queueCommandFrame(weak, subId, frame, type);
  };
  block->queryHandler_ = [weak](uint16_t subId, const std::string& frame, product::MsgType type,
                                std::shared_ptr<const product::QueryMsg> query) {
    return queueQueryFrame(weak, subId, frame, type, std::move(query));
  };
  // run gets a strong pointer, so the block stays alive while its runner is suspended.
  runtime::Spawn(context.loop, run(block));
  // The first cycle comes kFirstPoll, 2 s, after creation.
  block->armPollTimer(kFirstPoll);
  return block;
}

runtime::Task<> dcb::sendCmdMsgToQueue(uint16_t subId, std::string frame, product::MsgType type) {
  sendMsg entry;
  entry.t = type;
  // Control frames carry request index 0: no answer is awaited, so no sequencer index is taken.
  entry.msg = adapter::protocol::NewTransferMsg(context_.signer, subId, 0, frame);
  co_await queueEntry(std::move(entry));
}

runtime::Task<> dcb::queueEntry(sendMsg entry) {
  // put suspends while 128 entries wait; the runner is told only once the entry is really in the
  // queue.
  co_await runningInfo.sendQueue.put(std::move(entry));
  runnerWake_.notify();
}

runtime::Task<> dcb::sendQueryMsgToQueue(uint16_t subId, std::string frame, product::MsgType type,
                                         std::shared_ptr<const product::QueryMsg> query) {
  // Types outside kMsgTypeCtrlQuery..kMsgTypeUnserved are logged and dropped before any index is
  // taken.
  if (type < product::kMsgTypeCtrlQuery || type > product::kMsgTypeUnserved) {
    log::Warnf("invalid msg");
    co_return;
  }
  // The index is taken before the wait for room, as the request is made now.
  co_await queueEntry(newQueryEntry(subId, std::move(frame), type, std::move(query)));
}

sendMsg dcb::newQueryEntry(uint16_t subId, std::string frame, product::MsgType type,
                           std::shared_ptr<const product::QueryMsg> query) {
  // Without a free index the query still goes out, with index 0.
  auto [index, answers, error] = seq.getSeqID();
  sendMsg entry;
  entry.t = type;
  // The answer queue handed out with the index rides in the entry, so getQueryMsgResult does not
  // have to look it up by index.
  entry.recvMsgChan = std::move(answers);
  // The index is signed into the frame, and the device's answer carries it back as ResIndex.
  entry.msg = adapter::protocol::NewTransferMsg(context_.signer, subId, index, frame);
  entry.queryMsg = std::move(query);
  return entry;
}

adapter::Error dcb::deliverAnswer(const adapter::orvex::TTMsg& answer) {
  // The sequencer's error is returned unchanged to the caller.
  return seq.sendToMsgChan(answer.ResIndex, answer, info.id);
}

rfInfoPtr dcb::findSub(uint16_t subId) const {
  auto found = sub->find(subId);
  return found == sub->end() ? nullptr : found->second;
}

runtime::Task<> dcb::run(std::shared_ptr<dcb> self) {
  log::Debugf("dev:%s running now", self->info.id);
  for (;;) {
    // Entries leave strictly in queue order. The next one is taken only after the previous one's
    // publish and answer wait have ended, which keeps at most one query outstanding.
    std::optional<sendMsg> entry = self->runningInfo.sendQueue.tryTake();
    if (!entry) {
      // Sleeps until queueEntry notifies, then checks the queue again.
      co_await self->runnerWake_.wait();
      continue;
    }
    // The entry's text is built only when debug logging is on.
    if (log::Enabled(log::Level::Debug)) log::Debugf("get send msg:%s", ToString(*entry));
    co_await self->sendMsgToDevice(*entry);
  }
}

// Holding the block keeps it alive until the destructor takes the count back down.
dcb::HandlerRun::HandlerRun(std::shared_ptr<dcb> block) : block_(std::move(block)) { ++block_->handlersRunning_; }

dcb::HandlerRun::~HandlerRun() {
  // A cycle that fell due meanwhile starts now, its first query queued before
  // anything queued after the handler.
  if (--block_->handlersRunning_ == 0) runtime::Guard("poll cycle start", [&] { block_->startDuePollCycle(); });
}

runtime::Task<RetCode> dcb::sendMsgToDevice(sendMsg& entry) {
  // Starts as failed, so a thrown exception still frees the index and reports a poll query as
  // failed.
  RetCode result = adapter::kRetFailed;
  try {
    result = co_await publishEntry(entry);
  } catch (...) {
    // Mended: docs/compatibility.md#mended
    // The runner must outlive the failure: it serves the gateway for good.
    log::Errorf("send msg to dev:%s failed: %s", info.id, runtime::CurrentFailure());
  }
  // Whatever the result: the index goes back, and a poll query's outcome is
  // known (it succeeded when its answer came in time and its report went out).
  seq.freeSeqID(entry.msg->TTMsg.ResIndex);
  // The sub-device id comes from the frame that was sent; only kRetOK counts as success.
  if (entry.t == product::kMsgTypePollQuery) postPollOutcome(entry.msg->TTMsg.SubID.ID, result == adapter::kRetOK);
  co_return result;
}

runtime::Task<RetCode> dcb::publishEntry(sendMsg& entry) {
  // A publish failure ends the entry at once, and even a query then waits for no answer.
  const RetCode published = co_await sendMQTTMsg(context_.publish, info.id, entry.msg);
  if (published != adapter::kRetOK) {
    log::Warnf("send mqtt msg failed");
    co_return adapter::kRetFailed;
  }
  // A control frame is done once it is published.
  if (entry.t == product::kMsgTypeCtrl) co_return adapter::kRetOK;
  // Both query types are counted and wait for their answer; a failed wait fails the entry.
  if (entry.t == product::kMsgTypeCtrlQuery || entry.t == product::kMsgTypePollQuery) {
    ++counts_.queries;
    co_return co_await processStatus(entry);
  }
  // Any other type fails, after its frame has already been published.
  log::Warnf("不支持的消息类型:%d", entry.t);
  co_return adapter::kRetFailed;
}

runtime::Task<RetCode> dcb::processStatus(sendMsg& entry) {
  const std::optional<adapter::orvex::TTMsg> answer = co_await getQueryMsgResult(entry);
  if (!answer) {
    log::Warnf("recv nil msg or get status chan is offline");
    co_return adapter::kRetFailed;
  }
  // The sent query is passed along so the driver can tell which read this answer belongs to.
  co_return co_await sendMsgToOrvexServer(answer->SubID.ID, answer->ResIndex, answer->Msg, entry.queryMsg.get());
}

runtime::Task<std::optional<adapter::orvex::TTMsg>> dcb::getQueryMsgResult(sendMsg& entry) {
  const uint8_t index = entry.msg->TTMsg.ResIndex;
  // Entries from newQueryEntry bring their queue; only the others are looked up by index.
  AnswerQueuePtr answers = entry.recvMsgChan;
  if (!answers) {
    auto [found, error] = seq.getMsgChan(index);
    if (error) {
      log::Warnf("get msg chan of id :%d of dev:%s failed, err:%s", index, info.id, error.text());
      co_return std::nullopt;
    }
    answers = found;
  }
  // One deadline for the whole wait, so wakeups that bring no answer never stretch it past 4 s.
  const auto deadline = runtime::Clock::now() + kAnswerTimeout;
  for (;;) {
    // Checked before waiting, so an answer that arrived before the runner got here is not missed.
    if (!answers->answers.empty()) {
      log::Debugf("get status changed , msgID:%d of dev:%s", index, info.id);
      ++counts_.answers;
      if (context_.answerSeconds != nullptr) {
        // The wait's start is recovered from the deadline; an answer 1.5 s after it records 1.5
        // seconds.
        const auto sent = deadline - kAnswerTimeout;
        context_.answerSeconds->observe(std::chrono::duration<double>(runtime::Clock::now() - sent).count());
      }
      co_return answers->answers.front();
    }
    // False only once the deadline has passed; true loops back to read the queue.
    const bool arrived = co_await answers->arrived.waitUntil(deadline);
    if (!arrived) {
      log::Warnf("get query result timeout :%s, msgID:%d", info.id, index);
      ++counts_.answerTimeouts;
      co_return std::nullopt;
    }
  }
}

}  // namespace iot::device
