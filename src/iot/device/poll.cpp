// The poll cycle of a gateway: every sub-device's queries one after the other,
// and reachability from their outcomes.
#include <exception>
#include <vector>

#include "adapter/lib/log/log.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;

void dcb::getAllRFStatus() {
  log::Debugf("get all rf status timer now:%s", info.id);
  std::vector<rfInfoPtr> records;
  {
    std::shared_lock lock(rwMutex);
    for (const auto& [id, record] : *sub.load()) {
      if (record && record->config.VendorID != 0) records.push_back(record);
    }
  }
  for (const rfInfoPtr& record : records) {
    if (!runningInfo.running) return;
    sendGetRFStatus(record);
  }
  armPollTimer(timing_.pollInterval);
}

void dcb::sendGetRFStatus(const rfInfoPtr& record) {
  const uint16_t subId = record->config.ID;
  const bool wasOnline = record->online;
  std::vector<product::QueryMsg> queries;
  try {
    queries = record->info->GetQueryCMD(nullptr);
  } catch (const std::exception& failure) {
    // A failing driver must not end the poll task; it counts as no queries.
    log::Warnf("sendGetRFStatus recv panic info now %s\n", failure.what());
  }

  bool anyAnswered = false;
  for (const product::QueryMsg& query : queries) {
    if (log::Enabled(log::Level::Warn)) {
      log::Warnf("send dev:%s rf:%d query cmd:%s", info.id, subId, product::ToString(query));
    }
    sendQueryMsgToQueue(subId, query.Msg, product::kMsgTypePollQuery, std::make_shared<const product::QueryMsg>(query));
    log::Warnf("wait rf id:%d of status now", subId);
    // Take outcomes until this sub-device's own (at least one, so id 0 works too).
    std::optional<getIotStatus> outcome;
    do {
      outcome = timingQuery.take();
      if (!outcome) return;  // the block was stopped
      log::Warnf("recv query status of rfID:%d, cur id:%d", outcome->id, subId);
    } while (outcome->id != subId);
    if (outcome->getStatus) {
      record->getStatusSuccess();
      anyAnswered = true;
    }
  }
  if (!anyAnswered) record->getStatusFailed();

  const bool isOnline = record->online;
  if (isOnline != wasOnline) {
    sendIotOnlineStateOrvexServer(info.id, subId, isOnline);
    if (!isOnline) record->offlineProcess(info.id);
  }
}

}  // namespace iot::device
