// What the service does when its library clients report: a connection made or
// lost, a message received. Each looks its client up by id.
#pragma once

#include <string>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/connection.h"
#include "adapter/lib/mqtt/delivery.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::mqtt {

class internal;

// The events every client of the service installs in its library clients.
ConnectionEvents serviceEvents();

void brokerOnConnectHandler(const std::string& clientId);
void brokerLostHandler(const std::string& clientId);
// A received message, as the library reads it: it joins its client's delivery
// backlog.
void routeMessage(const std::string& clientId, const std::string& topic, const std::string& body, int qos);
// A message's turn in the delivery task: to brokerMessageHandler when it
// matches one of the client's subscriptions, otherwise to the default handler.
runtime::Task<> dispatchMessage(const internal& client, InboundMessage& message);
// Parses the topic, completes a missing primitive from the body and calls the
// callback; unparsable messages are logged and dropped.
runtime::Task<> brokerMessageHandler(const MqMsgHandler& handler, const std::string& topic, const std::string& body);
void defaultMessageHandler(const std::string& topic, const std::string& body, int qos);

}  // namespace adapter::mqtt
