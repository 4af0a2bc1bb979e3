#include "adapter/lib/mqtt/service.h"

#include <asio/this_coro.hpp>


#include "adapter/lib/log/log.h"
#include "adapter/lib/mqtt/settings.h"

namespace adapter::mqtt {
namespace {

// With several wills the library keeps one: the last.
std::optional<Message> lastWill(const std::vector<Message>& wills) {
  if (wills.empty()) return std::nullopt;
  return wills.back();
}

ClientOptions clientOptions(const std::string& id, const MQTTInfo& settings, const Timing& timing) {
  ClientOptions options;
  options.host = settings.Host;
  options.port = settings.Port;
  options.clientId = id;
  options.userName = kUserName;
  options.password = brokerPassword();
  options.will = lastWill(settings.Will);
  options.keepAlive = timing.keepAlive;
  options.connectTimeout = timing.connectTimeout;
  options.reconnectDelayMin = timing.reconnectDelayMin;
  options.reconnectDelayMax = timing.reconnectDelayMax;
  return options;
}

// Client 0 gets the caller's will, hello and subscriptions; the others none.
MQTTInfo settingsForIndex(const MQTTInfo& settings, int index) {
  if (index == 0) return settings;
  MQTTInfo own;
  own.Host = settings.Host;
  own.Port = settings.Port;
  return own;
}

}  // namespace

std::shared_ptr<internal> service::find(const std::string& id) const {
  auto found = clientList.find(id);
  return found == clientList.end() ? nullptr : found->second;
}

bool service::insert(const std::shared_ptr<internal>& client) {
  return clientList.emplace(client->clientId(), client).second;
}

service& theService() {
  static service* const instance = new service();
  return *instance;
}

std::shared_ptr<internal> findClient(const std::string& id) { return theService().find(id); }

std::string getClientID(const std::string& prefix, int index) { return prefix + "_" + std::to_string(index); }

std::shared_ptr<internal> newClient(runtime::Executor loop, const std::string& id, MqMsgHandler handler,
                                    const MQTTInfo& settings) {
  if (findClient(id)) {
    log::Infof("[PROTOCOL V3]id为%s的v3客户端已创建\n", id);
    return nullptr;
  }
  const Timing timing = serviceTiming();
  auto client = std::make_shared<internal>(std::move(loop), clientOptions(id, settings, timing), std::move(handler),
                                           settings.Topics, settings.Hello, timing);
  if (!theService().insert(client)) {
    log::Infof("[PROTOCOL V3]id为%s的v3客户端已创建\n", id);
    return nullptr;
  }
  client->startDelivery();
  return client;
}

// Parameters by value: the frame outlives the caller's arguments across the
// connection waits.
runtime::Task<RetCode> RegisterSubscribeHandler(std::string prefix, int count, MqMsgHandler handler,
                                                MQTTInfo settings) {
  const runtime::Executor loop = co_await asio::this_coro::executor;
  for (int index = 0; index < count; ++index) {
    auto client = newClient(loop, getClientID(prefix, index), handler, settingsForIndex(settings, index));
    if (!client) continue;
    const bool connected = co_await client->connect();
    if (!connected) client->startConnectRetry();
  }
  co_return kRetOK;
}

}  // namespace adapter::mqtt
