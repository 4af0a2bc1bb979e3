/*
 * Connects broker connection events to the service's registered clients and carries each received
 * message on to its callback. events wraps the three handlers in lambdas that capture the service,
 * so the service must outlive the ConnectionEvents it returns. Each handler looks the client up by
 * id and only logs ids it does not know. dispatchMessage later sends a message either to
 * brokerMessageHandler, which parses the topic and fills in a missing primitive from the JSON body
 * before it calls the user callback, or to the default handler, which only logs it.
 */
#include "adapter/lib/mqtt/callbacks.h"

#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/body_primitive.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/mqtt/internal.h"
#include "adapter/lib/mqtt/service.h"

namespace adapter::mqtt {
namespace {

void logUnknownClient(const std::string& clientId) {
  log::Warnf("[PROTOCOL V3]未知的v3客户端(client id:%s)\n", clientId);
}

}  // namespace

ConnectionEvents service::events() {
  return ConnectionEvents{
      [this](const std::string& clientId) { brokerOnConnectHandler(clientId); },
      [this](const std::string& clientId) { brokerLostHandler(clientId); },
      [this](const std::string& clientId, const InboundView& message) { routeMessage(clientId, message); }};
}

void service::brokerOnConnectHandler(const std::string& clientId) {
  log::Infof("[PROTOCOL V3]v3客户端与Broker建立连接, client id:%s\n", clientId);
  const auto client = find(clientId);
  // Returning the void call lets the unknown-client case log and leave in one statement.
  if (!client) return logUnknownClient(clientId);
  client->onConnected();
}

void service::brokerLostHandler(const std::string& clientId) {
  log::Warnf("[PROTOCOL V3]v3客户端与Broker断开连接, client id:%s\n", clientId);
  const auto client = find(clientId);
  if (!client) return logUnknownClient(clientId);
  client->onLost();
}

void service::routeMessage(const std::string& clientId, const InboundView& message) {
  const auto client = find(clientId);
  if (!client) return logUnknownClient(clientId);
  // The client is handed an owned copy of the view, not the view itself.
  client->receive(message.copy());
}

runtime::Task<> dispatchMessage(const internal& client, InboundMessage& message) {
  // A topic that none of this client's subscriptions matches is only logged, together with its
  // QoS.
  if (!client.subscribedTo(message.topic)) {
    defaultMessageHandler(message.topic, message.body, message.qos);
    co_return;
  }
  co_await brokerMessageHandler(client.handler(), message.topic, message.body);
}

runtime::Task<> brokerMessageHandler(const MqMsgHandler& handler, const std::string& topic, const std::string& body) {
  log::Debugf("接收V3消息：t:%s,m:%s\n", topic, body);
  auto [value, invalid] = topic::GetTopicValue(topic);
  // A parse error and an empty value are both logged, and the message is dropped.
  if (invalid || !value) {
    log::Errorf("get invalid topic :%s m:%s", topic, body);
    co_return;
  }
  // Only a topic without a primitive looks at the body. A body that is JSON but has no string
  // "primative" leaves the primitive empty, and the callback still runs.
  if (value->Primitive.empty()) {
    auto [primitive, notJson] = primitiveFromBody(body);
    if (notJson) {
      // Kept on purpose: docs/compatibility.md#quirks ([PROTOCOL_V3], not [PROTOCOL V3])
      log::Warnf("%s json消息反序列化失败, 设备ID:%s, error:%s\n", "[PROTOCOL_V3]", value->ID, notJson.text());
      co_return;
    }
    value->Primitive = std::move(primitive);
  }
  // With no callback the message ends here; the RetCode the callback returns is not used.
  if (handler) co_await handler(*value, body);
}

void defaultMessageHandler(const std::string& topic, const std::string& body, int qos) {
  log::Infof("[PROTOCOL V3]v3客户接收到未知消息, topic: %s\n, message:%s, qos:%d", topic, body, qos);
}

}  // namespace adapter::mqtt
