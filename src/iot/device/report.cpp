// Reporting a device answer: the driver decodes it, the platform gets it.

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "adapter/lib/orvex/env_status.h"
#include "adapter/lib/orvex/status.h"
#include "adapter/lib/protocol/reports.h"
#include "iot/device/dcb.h"
#include "iot/device/send.h"

namespace iot::device {

namespace log = adapter::log;
namespace records = adapter::orvex;
namespace protocol = adapter::protocol;

// Kept on purpose: docs/compatibility.md#quirks (the answer's own id; a failure counts as success)
adapter::runtime::Task<adapter::RetCode> dcb::sendMsgToOrvexServer(uint16_t subId, uint8_t /*resIndex*/,
                                                                   const std::string& frame,
                                                                   const adapter::product::QueryMsg* query) {
  // An unknown sub id is refused before decoding, so no driver is called and no record's online
  // flag changes.
  rfInfoPtr record = findSub(subId);
  if (!record) {
    log::Warnf("can not find sub id:%d of gateway:%s", subId, info.id);
    co_return adapter::kRetFailed;
  }
  try {
    // The driver returns a polymorphic message whose dynamic type picks the report below; any
    // other type, nullptr included, falls through to the failure return.
    records::IMessagePtr decoded = record->info->UnPackToOrvex(subId, frame, query);
    if (auto status = std::dynamic_pointer_cast<records::IOTStatus>(decoded)) {
      // Setting online here does not touch lostStatusCount: only getStatusSuccess resets it.
      record->online = true;
      co_return co_await sendMQTTMsg(context_.publish, info.id, protocol::NewIOTStatus(true, *status));
    }
    if (auto readings = std::dynamic_pointer_cast<records::DevEnvStatus>(decoded)) {
      record->online = true;
      // Kept on purpose: docs/compatibility.md#json-bodies (presence first)
      co_await sendIotOnlineStateOrvexServer(context_.publish, info.id, subId, true);
      // Only the readings send's result is returned; the result of the presence report above is
      // discarded.
      co_return co_await sendMQTTMsg(context_.publish, info.id, protocol::NewDevEnvsStatus(readings->Envs));
    }
    log::Warnf("unpack msg failed");
    co_return adapter::kRetFailed;
  } catch (...) {
    // Anything thrown by UnPackToOrvex or by either send is caught and logged with the current
    // failure text, and control then reaches the kRetOK return.
    log::Warnf("sendMsgToOrvexServer recv panic info now %s\n", adapter::runtime::CurrentFailure());
  }
  co_return adapter::kRetOK;
}

}  // namespace iot::device
