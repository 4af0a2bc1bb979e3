#include "adapter/lib/protocol/send.h"

#include "adapter/lib/log/log.h"

namespace adapter::protocol {

runtime::Task<RetCode> SendDeviceMessage(mqtt::PublishQueue& queue, const std::string& id, const IMsgPtr& msg) {
  if (!msg) {
    log::Warnf("data is nil");
    co_return kRetRefused;
  }
  mqtt::Message message;
  message.Retained = false;
  // An encoding error leaves the body empty; the message still goes out.
  auto [body, error] = msg->PackMQTTMsg(id, message);
  message.Body = std::move(body);
  co_return co_await mqtt::PublishMessage(queue, std::move(message));
}

}  // namespace adapter::protocol
