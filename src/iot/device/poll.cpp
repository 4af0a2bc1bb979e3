// The poll cycle of a gateway: every sub-device's queries one after the other,
// and reachability from their outcomes. The runner drives it: it starts a cycle
// when the poll timer is due and queues each next query when the previous one's
// outcome is known, so a cycle costs no thread of its own and no wake-up
// between two queries.
#include <exception>
#include <utility>
#include <vector>

#include "adapter/lib/log/log.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;

void dcb::getAllRFStatus() {
  log::Debugf("get all rf status timer now:%s", info.id);
  // The registry is copy-on-write, so its current map is a consistent snapshot
  // without the block lock (the runner must never wait for the dispatcher).
  pollCycle cycle;
  for (const auto& [id, record] : *sub.load()) {
    if (record && record->config.VendorID != 0) cycle.records.push_back(record);
  }
  cycle_ = std::move(cycle);
  advancePollCycle();
}

// Queues the cycle's next query; ends each sub-device whose queries are done
// and the cycle after its last one.
void dcb::advancePollCycle() {
  while (cycle_) {
    if (cycle_->record && cycle_->nextQuery < cycle_->queries.size()) return queueNextPollQuery();
    if (cycle_->record) finishPolledRecord();
    if (cycle_->nextRecord == cycle_->records.size()) {
      cycle_.reset();
      armPollTimer(timing_.pollInterval);
      return;
    }
    sendGetRFStatus(cycle_->records[cycle_->nextRecord++]);
  }
}

void dcb::sendGetRFStatus(const rfInfoPtr& record) {
  cycle_->record = record;
  cycle_->wasOnline = record->online;
  cycle_->anyAnswered = false;
  cycle_->nextQuery = 0;
  cycle_->queries.clear();
  try {
    cycle_->queries = record->info->GetQueryCMD(nullptr);
  } catch (const std::exception& failure) {
    // A failing driver must not end the runner; it counts as no queries.
    log::Warnf("sendGetRFStatus recv panic info now %s\n", failure.what());
  }
}

void dcb::queueNextPollQuery() {
  const uint16_t subId = cycle_->record->config.ID;
  const product::QueryMsg& query = cycle_->queries[cycle_->nextQuery++];
  if (log::Enabled(log::Level::Warn)) {
    log::Warnf("send dev:%s rf:%d query cmd:%s", info.id, subId, product::ToString(query));
  }
  pendingPollQuery_ =
      newQueryEntry(subId, query.Msg, product::kMsgTypePollQuery, std::make_shared<const product::QueryMsg>(query));
  queuePendingPollQuery();
  log::Warnf("wait rf id:%d of status now", subId);
}

void dcb::queuePendingPollQuery() {
  // Only the runner takes from its queue, so a full queue gets room as soon as
  // it takes its next entry; until then the query waits here.
  if (pendingPollQuery_ && runningInfo.sendQueue.tryPut(std::move(*pendingPollQuery_))) pendingPollQuery_.reset();
}

void dcb::recvPollOutcome(uint16_t subId, bool success) {
  if (!cycle_ || !cycle_->record) return;
  const uint16_t polledId = cycle_->record->config.ID;
  log::Warnf("recv query status of rfID:%d, cur id:%d", subId, polledId);
  if (subId != polledId) return;
  if (success) {
    cycle_->record->getStatusSuccess();
    cycle_->anyAnswered = true;
  }
  advancePollCycle();
}

void dcb::finishPolledRecord() {
  const rfInfoPtr record = std::exchange(cycle_->record, nullptr);
  if (!cycle_->anyAnswered) record->getStatusFailed();
  const bool isOnline = record->online;
  if (isOnline != cycle_->wasOnline) {
    sendIotOnlineStateOrvexServer(info.id, record->config.ID, isOnline);
    if (!isOnline) record->offlineProcess(info.id);
  }
}

}  // namespace iot::device
