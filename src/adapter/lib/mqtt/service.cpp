/*
 * Builds and registers the service's clients. RegisterSubscribeHandler derives each client's id
 * and settings, and newClient fills ClientOptions with the shared user name and password.
 * newClient then stores the client in clientList by id and starts its delivery. The coroutine
 * awaits each client's first connection in turn, and a client whose first attempt fails is left to
 * its own retry while the loop moves on.
 */
#include "adapter/lib/mqtt/service.h"

#include "adapter/lib/log/log.h"

namespace adapter::mqtt {
namespace {

// A connection has one will: with several, the last.
std::optional<Message> lastWill(const std::vector<Message>& wills) {
  // With wills {a, b} the connection gets b; an empty list gives no will.
  if (wills.empty()) return std::nullopt;
  return wills.back();
}

// Client 0 gets the caller's will, hello and subscriptions; the others none.
MQTTInfo settingsForIndex(const MQTTInfo& settings, int index) {
  if (index == 0) return settings;
  // A fresh MQTTInfo with only Host and Port copied, so its will, hello and topics stay at their
  // defaults.
  MQTTInfo own;
  own.Host = settings.Host;
  own.Port = settings.Port;
  return own;
}

}  // namespace

service::service(runtime::Executor loop, PublishQueue& queue, std::string password)
    : loop_(std::move(loop)), queue_(queue), password_(std::move(password)) {}

std::shared_ptr<internal> service::find(const std::string& id) const {
  auto found = clientList.find(id);
  return found == clientList.end() ? nullptr : found->second;
}

std::string getClientID(const std::string& prefix, int index) { return prefix + "_" + std::to_string(index); }

std::shared_ptr<internal> service::newClient(const std::string& id, MqMsgHandler handler, const MQTTInfo& settings) {
  // A duplicate id is logged and yields nullptr; the client already under that id is left as it
  // was.
  if (find(id)) {
    log::Infof("[PROTOCOL V3]id为%s的v3客户端已创建\n", id);
    return nullptr;
  }
  ClientOptions options;
  options.host = settings.Host;
  options.port = settings.Port;
  options.clientId = id;
  options.userName = kUserName;
  options.password = password_;
  options.will = lastWill(settings.Will);
  auto client = std::make_shared<internal>(loop_, std::move(options), std::move(handler), settings.Topics,
                                           settings.Hello, queue_, events());
  // Stored before startDelivery and before any connect, so find() sees the client from here on.
  clientList.emplace(id, client);
  client->startDelivery();
  return client;
}

// Parameters by value: the frame outlives the caller's arguments across the
// connection waits.
runtime::Task<RetCode> service::RegisterSubscribeHandler(std::string prefix, int count, MqMsgHandler handler,
                                                         MQTTInfo settings) {
  for (int index = 0; index < count; ++index) {
    auto client = newClient(getClientID(prefix, index), handler, settingsForIndex(settings, index));
    if (!client) continue;
    // Clients connect one after another: index 1 starts only once index 0's attempt has finished,
    // successful or not.
    const bool connected = co_await client->connect();
    if (!connected) client->startConnectRetry();
  }
  co_return kRetOK;
}

}  // namespace adapter::mqtt
