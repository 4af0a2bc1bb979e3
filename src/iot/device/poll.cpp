// The poll cycle of a gateway: started once due and no handler of the
// gateway runs, every
// sub-device's queries one after the other, each queued behind whatever the
// gateway's send queue already holds, and reachability from their outcomes.
#include <utility>
#include <vector>

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;
namespace runtime = adapter::runtime;

void dcb::armPollTimer(runtime::Clock::duration after) {
  pollTimer_.expiresAfter(after);
  pollTimer_.asyncWait([weak = weak_from_this()](const asio::error_code& ended) {
    const auto self = weak.lock();
    if (ended || !self) return;
    self->pollDue_ = true;
    self->startDuePollCycle();
  });
}

// Mended: docs/compatibility.md#mended (started when due, not when the runner is free)
void dcb::startDuePollCycle() {
  if (!pollDue_ || handlersRunning_ > 0) return;
  pollDue_ = false;
  log::Debugf("get all rf status timer now:%s", info.id);
  // The list as it stands now, between two handlers: a configuration
  // replaces the registry whole, so the cycle keeps this one without a copy.
  runtime::Spawn(context_.loop, pollCycle(shared_from_this(), sub));
}

runtime::Task<> dcb::pollCycle(std::shared_ptr<dcb> self, std::shared_ptr<const SubMap> records) {
  try {
    co_await self->getAllRFStatus(*records);
  } catch (...) {
    // Mended: docs/compatibility.md#mended
    // Polling goes on with the next cycle whatever ended this one.
    log::Errorf("poll cycle of dev:%s failed: %s", self->info.id, runtime::CurrentFailure());
  }
  // Counted from the end of the cycle, so cycles never overlap.
  self->armPollTimer(kPollInterval);
}

runtime::Task<> dcb::getAllRFStatus(const SubMap& records) {
  for (const auto& [id, record] : records) {
    if (record && record->config.VendorID != 0) co_await sendGetRFStatus(record);
  }
}

runtime::Task<> dcb::sendGetRFStatus(rfInfoPtr record) {
  const uint16_t subId = record->config.ID;
  const bool wasOnline = record->online;
  std::vector<product::QueryMsg> queries;
  try {
    queries = record->info->GetQueryCMD(nullptr);
  } catch (...) {
    // Mended: docs/compatibility.md#mended
    // A failing driver must not end the cycle; it counts as no queries.
    log::Warnf("sendGetRFStatus recv panic info now %s\n", runtime::CurrentFailure());
  }

  bool anyAnswered = false;
  for (const product::QueryMsg& query : queries) {
    if (log::Enabled(log::Level::Warn)) {
      log::Warnf("send dev:%s rf:%d query cmd:%s", info.id, subId, product::ToString(query));
    }
    co_await sendQueryMsgToQueue(subId, query.Msg, product::kMsgTypePollQuery,
                                 std::make_shared<const product::QueryMsg>(query));
    log::Warnf("wait rf id:%d of status now", subId);
    // Mended: docs/compatibility.md#mended (sub-device 0)
    // Outcomes of other sub-devices are stale; at least one is taken, so a
    // sub-device numbered 0 waits for its own outcome too.
    getIotStatus outcome;
    do {
      outcome = co_await timingQuery.take();
      log::Warnf("recv query status of rfID:%d, cur id:%d", outcome.id, subId);
    } while (outcome.id != subId);
    if (outcome.getStatus) {
      record->getStatusSuccess();
      anyAnswered = true;
    }
  }
  if (!anyAnswered) record->getStatusFailed();
  if (record->online != wasOnline) {
    co_await sendIotOnlineStateOrvexServer(context_.publish, info.id, subId, record->online);
    if (!record->online) co_await record->offlineProcess(context_.publish, info.id);
  }
}

void dcb::postPollOutcome(uint16_t subId, bool success) {
  // The cycle takes each outcome before it queues its next query, so the
  // queue never fills; the runner must never wait on it.
  getIotStatus outcome{subId, success};
  // Mended: docs/compatibility.md#mended (dropped, never waited for)
  if (!timingQuery.tryPut(outcome)) {
    log::Warnf("poll outcome queue of dev:%s is full, drop outcome of rf:%d", info.id, subId);
  }
}

}  // namespace iot::device
