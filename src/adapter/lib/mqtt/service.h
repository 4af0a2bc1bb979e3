// The connection service: the clients registered with RegisterSubscribeHandler,
// by id, on one event loop, all draining one publish queue. The program makes
// one at start-up; it and its clients live as long as the process.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/mqtt/internal.h"
#include "adapter/lib/mqtt/publish_queue.h"

namespace adapter::mqtt {

class service {
 public:
  // Clients connect as user "web" with `password` (never logged).
  service(runtime::Executor loop, PublishQueue& queue, std::string password);
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Creates and connects `count` clients with ids prefix + "_" + index; returns
  // 0 once each client's first connection attempt has finished. Only client 0
  // gets the will, hello and subscriptions of `settings`; every client
  // connects to settings.Host and settings.Port.
  runtime::Task<RetCode> RegisterSubscribeHandler(std::string prefix, int count, MqMsgHandler handler,
                                                  MQTTInfo settings);

  std::shared_ptr<internal> find(const std::string& id) const;
  PublishQueue& queue() const { return queue_; }

 private:
  // A registered, not yet connected client; none when the id is taken (logged).
  std::shared_ptr<internal> newClient(const std::string& id, MqMsgHandler handler, const MQTTInfo& settings);

  // What the clients' connections report (callbacks.cpp).
  ConnectionEvents events();
  void brokerOnConnectHandler(const std::string& clientId);
  void brokerLostHandler(const std::string& clientId);
  // A received message, as the connection reads it: it joins its client's
  // delivery backlog.
  void routeMessage(const std::string& clientId, const InboundView& message);

  const runtime::Executor loop_;
  PublishQueue& queue_;
  const std::string password_;
  std::map<std::string, std::shared_ptr<internal>> clientList;
};

// prefix + "_" + index
std::string getClientID(const std::string& prefix, int index);

}  // namespace adapter::mqtt
