/*
 * Tracks one sub-device's driver and reachability and publishes its presence. newRFInfo builds the
 * driver through the context's factory, sets its URI, reports the record offline and only then
 * returns it. setOffLine sends the offline presence report, then offlineProcess adds a zeroed
 * readings report for the environment sensor. getStatusSuccess and getStatusFailed turn poll
 * results into the online flag through a consecutive-failure counter.
 */
#include "iot/device/rf_info.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/protocol/reports.h"
#include "iot/device/send.h"

namespace iot::device {

namespace log = adapter::log;
namespace protocol = adapter::protocol;

namespace {

// Kept on purpose: docs/compatibility.md#json-bodies
const adapter::orvex::Readings& ZeroedReadings() {
  // Built once, on the first call, and shared by every later offline report; every reading is 0.
  static const adapter::orvex::Readings readings = {{"co2", 0},  {"ch2o", 0},        {"tvoc", 0},    {"pm2dot5", 0},
                                                    {"pm10", 0}, {"temperature", 0}, {"humidity", 0}};
  return readings;
}

}  // namespace

adapter::runtime::Task<adapter::RetCode> sendIotOnlineStateOrvexServer(adapter::mqtt::PublishQueue& out,
                                                                       const std::string& gateway, uint16_t subId,
                                                                       bool online) {
  // Only the sub id is set and the rest of the status keeps its defaults, so the report carries
  // presence alone.
  adapter::orvex::IOTStatus status;
  status.SubID.ID = subId;
  co_return co_await sendMQTTMsg(out, gateway, protocol::NewIOTStatus(online, status));
}

adapter::runtime::Task<> rfInfo::setOffLine(adapter::mqtt::PublishQueue& out, const std::string& gateway) const {
  co_await sendIotOnlineStateOrvexServer(out, gateway, config.ID, false);
  co_await offlineProcess(out, gateway);
}

adapter::runtime::Task<> rfInfo::offlineProcess(adapter::mqtt::PublishQueue& out, const std::string& gateway) const {
  // Both vendor and product id must match; any other sub-device gets only the presence report.
  if (config.VendorID == kEN512VendorID && config.ProductID == kEN512ProductID) {
    co_await sendMQTTMsg(out, gateway, protocol::NewDevEnvsStatus(ZeroedReadings()));
  }
}

// Kept on purpose: docs/compatibility.md#quirks (only a poll resets the count)
void rfInfo::getStatusSuccess() {
  online = true;
  lostStatusCount = 0;
}

void rfInfo::getStatusFailed() {
  // An offline record counts no failures, so its count stays where it stopped until a success
  // resets it to 0.
  if (!online) return;
  // Mended: docs/compatibility.md#mended
  // It stops at the top instead of wrapping to 0.
  if (lostStatusCount < UINT8_MAX) ++lostStatusCount;
  // Example: with a limit of 3, the third consecutive failure while online sets online to false; a
  // success in between restarts the count at 0.
  if (lostStatusCount >= kLostStatusLimit) online = false;
}

adapter::runtime::Task<rfInfoPtr> newRFInfo(const Context& context, const adapter::orvex::IOTConfig& config,
                                            const std::string& gateway) {
  auto record = std::make_shared<rfInfo>();
  record->config = config;
  record->info = context.newProduct(config.VendorID, config.ProductID);
  // A null driver, for an unknown vendor or product, aborts before any report is published.
  if (!record->info) {
    log::Warnf("new product :%d %d failed", config.VendorID, config.ProductID);
    co_return nullptr;
  }
  // SetURI returns an error object that tests true on failure; the record is dropped in that case
  // too.
  if (auto error = record->info->SetURI(config.URI)) {
    log::Warnf("set uri failed, err:%s uri:%s", error.text(), config.URI);
    co_return nullptr;
  }
  // Every new record starts offline and is announced as offline before it is returned.
  co_await record->setOffLine(context.publish, gateway);
  co_return record;
}

}  // namespace iot::device
