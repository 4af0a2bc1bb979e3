// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/service.h"

#include <unistd.h>

#include <asio/this_coro.hpp>

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/service.h"
#include "adapter/lib/protocol/app_state.h"
#include "adapter/lib/protocol/envelope.h"
#include "iot/device/handlers.h"
#include "iot/device/new_product.h"

namespace iot::device {

namespace log = adapter::log;
namespace mqtt = adapter::mqtt;
namespace protocol = adapter::protocol;
namespace topic = adapter::topic;

namespace {

// The adapter's state message, packed once, retained.
mqtt::Message StateMessage(const char* state) {
  protocol::APPStateInfo info;
  info.State = state;
  info.Name = protocol::kAPPNameAdapter;
  mqtt::Message message;
  message.Body = info.PackMQTTMsg("", message).first;
  message.Retained = true;
  return message;
}

}  // namespace

service::service(Context context) : context_(std::move(context)) {
  if (!context_.newProduct) context_.newProduct = newProduct;
}

void service::Run() { log::Infof("[DeviceProcess]run()\n"); }

std::shared_ptr<dcb> service::getDCB(const std::string& id) {
  auto& block = devices[id];
  if (!block) block = dcb::newDeviceControlBlock(context_, id);
  return block;
}

std::shared_ptr<dcb> service::findDCB(const std::string& id) {
  auto found = devices.find(id);
  return found == devices.end() ? nullptr : found->second;
}

adapter::runtime::Task<adapter::RetCode> service::mqMessageHandler(topic::Value& topic, const std::string& body) {
  log::Warnf("recv mqtt msg :%s  %s", topic.SrcString(), body);
  if (topic.Primitive.empty()) {
    protocol::MsgHead head;
    if (auto error = head.Unpack(body)) {
      log::Warnf("get msg head failed, err:%s, msg:%s", error.text(), body);
      co_return adapter::kRetFailed;
    }
    topic.Primitive = head.Primitive.Primitive;
    log::Warnf("get primitive is empty, get it:%s from msg body", topic.Primitive);
  }

  const std::map<std::string, msgHandler, std::less<>>* table = nullptr;
  if (topic.Direction == topic::kDirectionInput) {
    table = &inputHandlers();
  } else if (topic.Direction == topic::kDirectionOutput) {
    table = &outputHandlers();
  } else {
    log::Warnf("invalid topic :%s", topic::ToString(topic));
    co_return adapter::kRetRefused;
  }
  auto handler = table->find(topic.Primitive);
  if (handler == table->end()) {
    log::Warnf("unknown cmd for device controller, dev:%s,cmd:%s", topic.ID, topic.Primitive);
    co_return adapter::kRetRefused;
  }

  // Kept on purpose: docs/compatibility.md#quirks (made for any gateway, configured or not)
  // Held here for as long as the handler may wait on the block.
  const std::shared_ptr<dcb> block = getDCB(topic.ID);
  log::Debugf("dev:%s, process msg:%s", topic.ID, topic.Primitive);
  // Deliveries are serial, so no other handler runs meanwhile: the block needs
  // no lock of its own. Its poll cycle waits for the handler's end to start.
  adapter::RetCode result;
  {
    const dcb::HandlerRun running(block);
    result = co_await handler->second(*block, body);
  }
  if (result != adapter::kRetOK) {
    log::Warnf("process cmd:%s, dev:%s, data:%s failed, ret:%d", topic.Primitive, topic.ID, body, result);
  }
  // Kept on purpose: docs/compatibility.md#quirks (after every handler; 0 whatever it returned)
  log::Warnf("process t:%s msg:%s sucess", topic::ToString(topic), body);
  co_return adapter::kRetOK;
}

// Kept on purpose: docs/compatibility.md#topics (subscriptions, hello and will)
mqtt::MQTTInfo service::connectionSettings() {
  mqtt::MQTTInfo settings;
  for (const char* filter : {kTopicOutput, kTopicInput, kTopicConfig}) settings.Topics.push_back({filter});
  settings.Host = kBrokerHost;
  settings.Hello.push_back(StateMessage(protocol::kAPPStateOnline));
  settings.Will.push_back(StateMessage(protocol::kAPPStateOffline));
  return settings;
}

namespace {

std::string ClientIDPrefix() { return kClientIDPrefix + std::to_string(::getpid()); }

}  // namespace

std::string ClientID() { return mqtt::getClientID(ClientIDPrefix(), 0); }

adapter::runtime::Task<adapter::RetCode> service::initMQTTMsgProcessThread(mqtt::service& connections) {
  // Named, not a lambda in the co_await: g++ 12 warns of a lambda kept in a
  // coroutine's frame.
  const mqtt::MqMsgHandler handler = [this](topic::Value& topic, const std::string& body) {
    return mqMessageHandler(topic, body);
  };
  co_return co_await connections.RegisterSubscribeHandler(ClientIDPrefix(), 1, handler, connectionSettings());
}

adapter::runtime::Task<std::shared_ptr<service>> Initialize(mqtt::service& connections, manager::Registry& registry,
                                                            const adapter::protocol::sign::Signer& signer,
                                                            adapter::metrics::Histogram* answerSeconds) {
  const adapter::runtime::Executor loop = co_await asio::this_coro::executor;
  auto device = std::make_shared<service>(Context{loop, connections.queue(), signer, nullptr, answerSeconds});
  co_await device->initMQTTMsgProcessThread(connections);
  registry.RegisterSrvDevice(device);
  co_return device;
}

}  // namespace iot::device
