/*
 * The single exit for outgoing device messages: it logs the gateway id, then awaits the protocol
 * library's send and returns its result code.
 */
#include "iot/device/send.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/protocol/send.h"

namespace iot::device {

adapter::runtime::Task<adapter::RetCode> sendMQTTMsg(adapter::mqtt::PublishQueue& out, const std::string& gateway,
                                                     const adapter::protocol::IMsgPtr& msg) {
  adapter::log::Warnf("send mqtt msg :%s now", gateway);
  co_return co_await adapter::protocol::SendDeviceMessage(out, gateway, msg);
}

}  // namespace iot::device
