// What a user of the connection service registers: the settings record, the
// subscriptions with their state, and the message callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"
#include "adapter/lib/topic/topic.h"

namespace adapter::mqtt {

// Kept on purpose: docs/compatibility.md#topics
inline constexpr int kBrokerPort = 8883;
inline constexpr const char* kUserName = "web";

// Until the first connection succeeds, it is tried again after this pause.
// Kept on purpose: docs/compatibility.md#timing-and-order
inline constexpr std::chrono::seconds kConnectRetryPause{5};
// Topics whose subscription failed are tried again this often.
inline constexpr std::chrono::seconds kResubscribePause{5};

// Kept on purpose: docs/compatibility.md#names
enum class mqttState : uint8_t { disconnected = 0, connected = 1 };

struct Topic {
  std::string Topic;  // subscription filter
  mqttState state = mqttState::disconnected;
};

struct MQTTInfo {
  std::string User;      // ignored: the service supplies its own
  std::string Password;  // ignored: the service supplies its own
  std::vector<Message> Will;
  std::vector<Message> Hello;
  std::vector<mqtt::Topic> Topics;
  std::string Host;
  int Port = kBrokerPort;
};

// Receives the parsed topic (primitive completed from the body) and the raw
// body, on the event loop; the next message waits until it has finished.
using MqMsgHandler = std::function<runtime::Task<RetCode>(topic::Value& topic, const std::string& body)>;

}  // namespace adapter::mqtt
