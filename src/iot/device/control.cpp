// The control path: a platform command through the sub-device's driver.

#include "adapter/lib/log/log.h"
#include "adapter/lib/runtime/current_failure.h"
#include "iot/device/dcb.h"

namespace iot::device {

namespace log = adapter::log;
namespace product = adapter::product;

adapter::runtime::Task<adapter::RetCode> dcb::processDeviceInputMsg(uint16_t subId, const adapter::orvex::IMessage* msg,
                                                                    product::MsgType type) {
  rfInfoPtr record = findSub(subId);
  if (!record) {
    log::Warnf("can not find sub id:%d of gateway:%s", subId, info.id);
    co_return adapter::kRetFailed;
  }
  // The driver's waits (room in the send queue, its own pauses) hold up later
  // deliveries, not the loop.
  try {
    const adapter::RetCode accepted = co_await record->info->SendCtrlMsg(subId, type, msg, cmdHandler_);
    if (type == product::kMsgTypeCtrl && accepted == adapter::kRetOK) {
      co_await record->info->SendQueryMsg(subId, product::kMsgTypeCtrlQuery, msg, queryHandler_);
    }
  } catch (...) {
    log::Warnf("processDeviceInputMsg recv panic info now %s\n", adapter::runtime::CurrentFailure());
  }
  co_return adapter::kRetOK;
}

}  // namespace iot::device
