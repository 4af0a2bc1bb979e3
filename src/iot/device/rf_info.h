// One configured sub-device: its driver, its configuration as received, and
// its reachability.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adapter/lib/orvex/config.h"
#include "adapter/lib/product/product.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/mqtt/publish_queue.h"
#include "iot/device/context.h"

namespace iot::device {

// The environment sensor, whose going offline also zeroes its readings.
inline constexpr uint16_t kEN512VendorID = 1;
inline constexpr uint16_t kEN512ProductID = 1;
// A sub-device goes offline at the end of this many consecutive fully failed
// poll cycles.
// Kept on purpose: docs/compatibility.md#timing-and-order
inline constexpr uint8_t kLostStatusLimit = 3;

// Kept on purpose: docs/compatibility.md#names
struct rfInfo {
  adapter::product::IProductPtr info;
  adapter::orvex::IOTConfig config;
  // Written by the runner and the poll cycle of the gateway, read by the
  // dispatcher: all on the event loop.
  bool online = false;
  uint8_t lostStatusCount = 0;

  // Publishes the offline report, then runs offlineProcess.
  adapter::runtime::Task<> setOffLine(adapter::mqtt::PublishQueue& out, const std::string& gateway) const;
  // The zeroed environment report, for the environment sensor only.
  adapter::runtime::Task<> offlineProcess(adapter::mqtt::PublishQueue& out, const std::string& gateway) const;
  adapter::runtime::Task<> destroy(adapter::mqtt::PublishQueue& out, const std::string& gateway) const {
    return setOffLine(out, gateway);
  }
  void getStatusSuccess();
  void getStatusFailed();
};

using rfInfoPtr = std::shared_ptr<rfInfo>;

// A new record reported offline, or nullptr when no working driver can be made.
adapter::runtime::Task<rfInfoPtr> newRFInfo(const Context& context, const adapter::orvex::IOTConfig& config,
                                            const std::string& gateway);

// The bare presence report of a sub-device.
adapter::runtime::Task<adapter::RetCode> sendIotOnlineStateOrvexServer(adapter::mqtt::PublishQueue& out,
                                                                       const std::string& gateway, uint16_t subId,
                                                                       bool online);

}  // namespace iot::device
