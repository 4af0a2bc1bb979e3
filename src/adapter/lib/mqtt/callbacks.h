// What the service does with a received message in its turn: the topic parsed,
// a missing primitive completed from the body, the callback called. (The
// connection events of the service's clients are its members, in
// callbacks.cpp.)
#pragma once

#include <string>

#include "adapter/lib/mqtt/client.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::mqtt {

class internal;

// A message's turn in the delivery task: to brokerMessageHandler when it
// matches one of the client's subscriptions, otherwise to the default handler.
runtime::Task<> dispatchMessage(const internal& client, InboundMessage& message);
// Parses the topic, completes a missing primitive from the body and calls the
// callback; unparsable messages are logged and dropped.
runtime::Task<> brokerMessageHandler(const MqMsgHandler& handler, const std::string& topic, const std::string& body);
void defaultMessageHandler(const std::string& topic, const std::string& body, int qos);

}  // namespace adapter::mqtt
